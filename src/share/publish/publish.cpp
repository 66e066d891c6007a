/*
 * Turns a user's publish choices into a signed manifest and an optional files archive, sends both
 * and records the result on the instance. The draft and the archive are built and the size limit
 * checked before a first publish creates the share, so a failure there leaves no new share at the
 * service. The key then comes from the key store or from create_new_share, and the manifest is
 * filled, validated, compared with the served one, signed and uploaded. The new sequence and the
 * choices are saved after the upload succeeds.
 */
#include <chrono>

#include "auth/auth.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

namespace {

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. "é" is C3
// A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so the result is 1.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// "config/a/b.txt" gives "b.txt"; a path without a slash comes back whole.
std::string after_last_slash(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

struct KeyAndCode {
    ShareKey key;
    std::string code;
    std::uint64_t sequence = 0;
};

// The first publish proves the account, creates the share and stores its key.
lib::Result<KeyAndCode> create_new_share(const lib::AppHandle& app, std::string_view instance_id,
                                         const share::mod::ClientOptions& client) {
    // The key lives just in memory until the service accepts the share, because the code that
    // names its file is not known before then.
    auto key = generate_share_key();
    if (!key) return lib::fail(key.error());
    auto session = auth::selected_account_session(app);
    if (!session || session->accessToken.empty()) return lib::fail("share:account_required");
    auto challenge = share::mod::get_challenge(client);
    if (!challenge) return lib::fail(challenge.error());
    // The same challenge is used for the account join, the signature and the create request, so
    // the three steps must share one value.
    if (auto s = share::mod::session_join(client, session->accessToken, session->uuid, *challenge); !s)
        return lib::fail(s.error());
    auto sig = sign_share_message(*key, kCreateContextNul, *challenge);
    auto code = share::mod::create_share(client, key->public_key_b64(), session->username, *challenge,
                                         share::mod::base64_encode(sig));
    if (!code) return lib::fail(code.error());
    // Saved before the instance is marked, so an instance is not marked as published while its key
    // could not be stored.
    if (auto s = save_share_key(app, *code, *key); !s) return lib::fail(s.error());
    if (auto m = share::mod::mark_instance_published(app, instance_id, *code); !m) return lib::fail(m.error());
    // Sequence 0 means that no version has been published yet; the caller adds one.
    return KeyAndCode{std::move(*key), std::move(*code), 0};
}

}  // namespace

lib::Result<PublishStatus> publish_share(const lib::AppHandle& app, std::string_view instance_id,
                                         const PublishRequest& request, const PublishOptions& opts) {
    const auto& choices = request.choices;
    if (choices.server && !share::mod::is_valid_server_address(*choices.server)) return lib::fail("share:bad_server");
    std::string name(share::rules::trim_white_space(choices.name));
    // The limit applies to the trimmed name and counts characters, not bytes: 64 two-byte letters
    // pass although they take 128 bytes.
    if (name.empty() || char_count(name) > 64) return lib::fail("share:bad_name");

    auto draft = build_share_draft(app, instance_id, choices, opts.draft);
    if (!draft) return lib::fail(draft.error());
    // Saved once before anything is sent, so a document that cannot be written stops the publish
    // before the service holds a share the instance would not remember.
    auto inst = share::mod::with_instance_profile(app, instance_id, [](auto&) {});
    if (!inst) return lib::fail(inst.error());
    auto game_dir = paths::instance_game_dir(app, inst->id);

    std::vector<ChosenFile> chosen;
    for (const auto& f : draft->files)
        if (f.included) chosen.push_back({f.path, f.enforced});
    auto zip = build_share_files_zip(game_dir, chosen);
    if (!zip) return lib::fail(zip.error());
    // Measured on the finished archive, after compression; an archive of exactly the limit still
    // passes.
    if (zip->bytes.size() > kFilesArchiveLimit) return lib::fail("share:files_too_large");

    KeyAndCode kc;
    if (inst->published) {
        auto key = load_share_key(app, inst->published->code);
        // A published instance without its key stops here instead of getting a new one, as a new
        // key would not match the public key registered when the share was created.
        if (!key) return lib::fail("share:no_key");
        kc = {std::move(*key), inst->published->code, inst->published->sequence};
    } else {
        auto created = create_new_share(app, instance_id, opts.client);
        if (!created) return lib::fail(created.error());
        kc = std::move(*created);
    }

    // What the service serves decides the next sequence as much as our own record.
    std::optional<share::mod::FetchedShare> current;
    // A failed fetch does not stop the publish. current stays empty, our own record alone sets the
    // sequence, and the no-changes check is skipped.
    if (auto f = share::mod::fetch_share(opts.client, kc.code); f && std::holds_alternative<share::mod::FetchedShare>(*f))
        current = std::get<share::mod::FetchedShare>(std::move(*f));
    // With 4 on record and 6 served the next version is 7; with 4 on record and nothing fetched it
    // is 5.
    std::uint64_t sequence = std::max(kc.sequence, current ? current->manifest.sequence : 0) + 1;

    share::mod::Manifest m;
    m.format = 1;
    m.code = kc.code;
    m.sequence = sequence;
    m.publishedAt = share::mod::format_published_at(std::chrono::system_clock::now());
    m.name = name;
    m.changelog = first_chars(request.changelog, 10000);
    // An icon in the request wins over the instance's own. Either is sent just when sharing is
    // switched on and its source is allowed.
    auto icon = request.icon ? request.icon : inst->icon;
    if (choices.shareIcon && icon && share::mod::is_allowed_icon_source(*icon)) m.icon = icon;
    if (choices.shareDescription && inst->notes) {
        auto trimmed = share::rules::trim_white_space(*inst->notes);
        if (!trimmed.empty()) m.description = first_chars(trimmed, 2000);
    }
    if (choices.shareJava) m.java = shared_java_from_settings(*inst);
    m.minecraft = inst->minecraftVersion;
    m.loader = inst->loader;
    m.loaderVersion = inst->loaderVersion;
    m.server = choices.server;
    for (const auto& row : draft->mods) {
        // Rows meant for the server are left out of what followers get. Everyone and Players look
        // the same in the manifest, while Optional sets the last flag.
        if (row.who == ShareAudience::Server) continue;
        m.mods.push_back({row.folder, row.project, row.version, row.filename, row.sha512, row.size, row.name,
                          row.who == ShareAudience::Optional});
    }
    for (const auto& row : draft->missing) {
        if (row.who == ShareAudience::Server) continue;
        m.missing.push_back({row.name, after_last_slash(row.path)});
    }
    // With no files chosen m.files stays unset, and no archive is uploaded. The hash covers the
    // same bytes that are sent below, so it must be taken before they are moved.
    if (!zip->list.empty()) m.files = share::mod::ManifestFiles{lib::sha512_hex(zip->bytes), zip->bytes.size(), zip->list};

    if (!share::mod::validate_manifest(m, kc.code)) return lib::fail("share:invalid");
    // A changelog with visible text is enough to publish unchanged content; a blank one needs a
    // real difference from the served version.
    if (current && share::rules::trim_white_space(m.changelog).empty() &&
        comparable_manifest(m) == comparable_manifest(current->manifest))
        return lib::fail("share:no_changes");

    // The signature covers exactly this text, so the same string is both signed and sent.
    auto text = share::mod::serialize_manifest(m);
    auto sig = sign_share_message(kc.key, kManifestContextNul, text);
    std::optional<std::string> files_part;
    if (m.files) files_part = std::move(zip->bytes);
    if (auto s = share::mod::publish_version(opts.client, kc.code, text, sig, files_part); !s) return lib::fail(s.error());
    if (auto s = share::mod::set_published_share(app, instance_id, {kc.code, sequence}); !s) return lib::fail(s.error());
    if (auto s = write_publish_choices(app, instance_id, choices); !s) return lib::fail(s.error());
    return share_status(app, kc.code, sequence);
}

}  // namespace share::publish
