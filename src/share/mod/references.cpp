/*
 * Reads and edits the share records kept in an instance's profile. Each writer is a small change
 * passed to with_instance_profile, which finds the profile, applies the change and saves the
 * document under one lock, so the writers share its error handling and rollback. Lookups go
 * through find_instance_for_share, which saves nothing.
 */
#include <fmt/format.h>

#include "share/mod/mod.hpp"

namespace share::mod {

// The code and sequence come from the manifest, but the owner comes from the fetch result around
// it.
records::ShareSource make_share_source(const FetchedShare& f) {
    records::ShareSource s;
    s.code = f.manifest.code;
    s.name = f.manifest.name;
    s.owner = f.owner;
    s.sequence = f.manifest.sequence;
    s.server = f.manifest.server;
    return s;
}

// Returns the instance as it stands after the change, or an error with the profile put back. An
// unknown id fails before change is called.
lib::Result<records::Instance> with_instance_profile(const lib::AppHandle& app, std::string_view id,
                                                      const std::function<void(profiles::Profile&)>& change) {
    // The lock is held until return, so change runs under it and should touch only the profile it
    // is given.
    auto doc = app.state<profiles::ProfilesState>().lock();
    auto it = doc->profiles.find(std::string(id));
    if (it == doc->profiles.end()) return lib::fail(fmt::format("Instance {} not found", id));
    // A full copy taken before the change, so the rollback restores every field whatever change
    // did.
    auto before = it->second;
    change(it->second);
    // Built from the already changed profile, but handed out only if the save succeeds.
    auto inst = profiles::instance_from_profile(it->first, it->second);
    // A change that could not be saved is taken back and reported, so the caller never takes
    // an unsaved change for a done one.
    if (auto saved = doc.save(app); !saved) {
        it->second = std::move(before);
        return lib::fail(saved.error());
    }
    return inst;
}

lib::Result<records::Instance> find_instance_for_share(const lib::AppHandle& app, std::string_view id) {
    // A lookup only reads: opening the share screen must leave the document as it was.
    auto doc = app.state<profiles::ProfilesState>().lock();
    auto it = doc->profiles.find(std::string(id));
    if (it == doc->profiles.end()) return lib::fail(fmt::format("Instance {} not found", id));
    return profiles::instance_from_profile(it->first, it->second);
}

lib::Result<records::Instance> clear_published_share(const lib::AppHandle& app, std::string_view id) {
    return with_instance_profile(app, id, [](profiles::Profile& p) { p.morvex.published.reset(); });
}

lib::Result<records::Instance> set_share_source(const lib::AppHandle& app, std::string_view id, const FetchedShare& f) {
    // Capturing by reference works because the change runs before this call returns.
    return with_instance_profile(app, id, [&](profiles::Profile& p) { p.morvex.share = make_share_source(f); });
}

lib::Result<records::Instance> clear_share_source(const lib::AppHandle& app, std::string_view id) {
    return with_instance_profile(app, id, [](profiles::Profile& p) { p.morvex.share.reset(); });
}

lib::Result<records::Instance> mark_instance_published(const lib::AppHandle& app, std::string_view id,
                                                        std::string_view code) {
    return with_instance_profile(app, id, [&](profiles::Profile& p) {
        // Replaces the whole record, so nothing from an earlier publication carries over.
        p.morvex.published = records::PublishedShare{std::string(code), 0};
    });
}

lib::Result<records::Instance> set_published_share(const lib::AppHandle& app, std::string_view id,
                                                    const records::PublishedShare& pub) {
    return with_instance_profile(app, id, [&](profiles::Profile& p) { p.morvex.published = pub; });
}

// Details come from the merged set, which can hold the user's own values, while game version,
// loader and share source come straight from the manifest. Setting them in one change means one
// save: either all of them are stored or the profile keeps its old values.
lib::Result<records::Instance> apply_share_update_to_instance(const lib::AppHandle& app, std::string_view id,
                                                               const Details& merged, const FetchedShare& f) {
    return with_instance_profile(app, id, [&](profiles::Profile& p) {
        p.name = merged.name;
        p.icon = merged.icon;
        p.morvex.notes = merged.notes;
        p.morvex.javaSettings = merged.java;
        p.lastVersionId = f.manifest.minecraft;
        p.morvex.loader = f.manifest.loader;
        p.morvex.loaderVersion = f.manifest.loaderVersion;
        p.morvex.share = make_share_source(f);
    });
}

}  // namespace share::mod
