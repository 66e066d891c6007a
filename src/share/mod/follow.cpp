/*
 * Keeps the record of which share version an instance follows, stored as JSON in the instance's
 * folder. Writing goes through follow_state_text and reading through parse_follow_state, so the
 * keys on both sides, including those from details_json, must stay in step. The held state then
 * serves to judge whether a fetched share continues the followed one, and to list the optional
 * mods with the user's choices. Leaving a share removes the file and then the reference in the
 * instance record.
 */
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lib/sort.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/mod/mod.hpp"
#include "share/mod/strict_json.hpp"

namespace share::mod {

namespace {

using namespace strict;

// The keys are those java_json writes in details.cpp; a key renamed on one side alone would make
// stored states unreadable. The fields are all read first and ok() is asked once at the end, as in
// the other record readers here.
std::optional<records::JavaSettings> read_java_settings(const Node& n) {
    Fields f(n);
    records::JavaSettings j;
    f.opt_text("javaPath", j.javaPath);
    f.number("minMemoryMb", j.minMemoryMb);
    f.number("maxMemoryMb", j.maxMemoryMb);
    f.list("extraJvmArgs", j.extraJvmArgs, true, [](const Node& x) -> std::optional<std::string> {
        if (x.kind != Node::String) return std::nullopt;
        return x.s;
    });
    return f.ok() ? std::optional(j) : std::nullopt;
}

std::optional<Details> read_details(const Node& n) {
    Fields f(n);
    Details d;
    f.text("name", d.name);
    f.opt_text("icon", d.icon);
    f.opt_text("notes", d.notes);
    f.opt_record("java", d.java, read_java_settings);
    return f.ok() ? std::optional(d) : std::nullopt;
}

std::optional<StateMod> read_state_mod(const Node& n) {
    Fields f(n);
    StateMod m;
    f.text("project", m.project);
    f.text("name", m.name);
    f.text("sha512", m.sha512);
    return f.ok() ? std::optional(m) : std::nullopt;
}

// A map object: a repeated key keeps the later value.
template <class T, class F>
bool read_map(const Node* n, std::map<std::string, T>& out, F read_one) {
    // A missing key arrives as a null pointer and fails just like a value of the wrong kind.
    if (!n || n->kind != Node::Object) return false;
    for (const auto& [k, v] : n->members) {
        auto r = read_one(v);
        if (!r) return false;
        // Entries go straight into out, so after a failure it holds those read so far. The caller
        // must then drop the whole state, as parse_follow_state does.
        out[k] = std::move(*r);
    }
    return true;
}

std::optional<std::string> read_text(const Node& n) {
    if (n.kind != Node::String) return std::nullopt;
    return n.s;
}

}  // namespace

std::string follow_state_text(const FollowState& s) {
    lib::Json o = lib::Json::object();
    o["code"] = s.code;
    o["publicKey"] = s.publicKey;
    o["sequence"] = s.sequence;
    lib::Json mods = lib::Json::object();
    for (const auto& [k, m] : s.mods) mods[k] = {{"project", m.project}, {"name", m.name}, {"sha512", m.sha512}};
    o["mods"] = std::move(mods);
    lib::Json files = lib::Json::object();
    for (const auto& [k, v] : s.files) files[k] = v;
    o["files"] = std::move(files);
    o["declined"] = s.declined;
    lib::Json optional = lib::Json::object();
    for (const auto& [k, v] : s.optional) optional[k] = v;
    o["optional"] = std::move(optional);
    o["received"] = s.received ? details_json(*s.received) : lib::Json(nullptr);
    // The replace handler swaps invalid UTF-8 for the replacement character. With the default
    // handler, dump would throw on such a name or path and the state could not be saved.
    return o.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Either gives a complete state or none. The map results are tracked in their own flag because
// read_map works outside Fields, so f.ok() alone would not show a bad entry.
std::optional<FollowState> parse_follow_state(std::string_view text) {
    auto root = strict::parse(text);
    if (!root) return std::nullopt;
    Fields f(*root);
    FollowState s;
    f.text("code", s.code);
    f.text("publicKey", s.publicKey);
    f.number("sequence", s.sequence);
    bool maps = read_map(f.get("mods"), s.mods, read_state_mod) && read_map(f.get("files"), s.files, read_text);
    f.list("declined", s.declined, false, read_text);
    // This key may be missing, which leaves the map empty, but when present it must be an object:
    // an explicit null fails the text.
    if (auto opt = f.get("optional"); opt && !read_map(opt, s.optional, read_text)) maps = false;
    // Missing and null both mean that no received details are held; base_share_details then builds
    // a base from the instance instead.
    if (auto rec = f.get("received"); rec && rec->kind != Node::Null) {
        auto d = read_details(*rec);
        if (!d) maps = false;
        else s.received = std::move(*d);
    }
    if (!maps || !f.ok()) return std::nullopt;
    return s;
}

// A bad identifier, an unreadable file and a malformed text all give the same error, so a caller
// cannot tell them apart and treats the instance as one that follows no share.
lib::Result<FollowState> read_follow_state(const lib::AppHandle& app, std::string_view id) {
    auto dir = paths::checked_instance_dir(app, id, "share:not_following");
    if (!dir) return lib::fail("share:not_following");
    auto text = paths::read_file(*dir / kFollowStateFile, paths::FileKind::document);
    if (!text) return lib::fail("share:not_following");
    auto s = parse_follow_state(*text);
    if (!s) return lib::fail("share:not_following");
    return std::move(*s);
}

lib::Status write_follow_state(const lib::AppHandle& app, std::string_view id, const FollowState& s) {
    auto dir = paths::checked_instance_dir(app, id, fmt::format("Instance {} not found", id));
    if (!dir) return lib::fail(dir.error());
    return paths::write_atomic(*dir / kFollowStateFile, follow_state_text(s));
}

lib::Status check_share_continuity(const FollowState& held, const FetchedShare& fetched) {
    // The key decides first: another signer is never a continuation, whatever its sequence.
    if (fetched.publicKey != held.publicKey) return lib::fail("share:key_changed");
    // An equal sequence passes, so checking the same version again is no error. With 5 held, 4 is
    // refused while 5 and 6 go through.
    if (fetched.manifest.sequence < held.sequence) return lib::fail("share:old_version");
    return {};
}

lib::Json update_mod_json(const UpdateMod& m) {
    lib::Json o = lib::Json::object();
    o["project"] = m.project;
    o["name"] = m.name;
    o["declined"] = m.declined;
    return o;
}

lib::Result<records::Instance> share_leave(const lib::AppHandle& app, std::string_view id) {
    // The follow state of a folder that no instance owns is not this command's to delete.
    if (auto inst = find_instance_for_share(app, id); !inst) return lib::fail(inst.error());
    // An identifier that would leave the instances folder names no instance; nothing is deleted.
    if (auto dir = paths::checked_instance_dir(app, id, fmt::format("Instance {} not found", id)); dir) {
        std::error_code ec;
        // The error_code overload does not throw, and a file that is already gone is no error.
        std::filesystem::remove(*dir / kFollowStateFile, ec);
    }
    // Comes last, and the record it returns is the command's answer.
    return clear_share_source(app, id);
}

lib::Result<std::vector<UpdateMod>> share_optional(const lib::AppHandle& app, std::string_view id) {
    auto s = read_follow_state(app, id);
    if (!s) return lib::fail(s.error());
    std::vector<UpdateMod> rows;
    // The map yields rows in project order, and a project counts as declined when its key, not its
    // name, is in the declined list.
    for (const auto& [project, name] : s->optional)
        rows.push_back({project, name, std::find(s->declined.begin(), s->declined.end(), project) != s->declined.end()});
    // Sorting is stable, so mods whose names differ only in case stay in project order. The
    // lowercase form is used for comparing only; the rows keep the name as stored.
    std::stable_sort(rows.begin(), rows.end(), [](const UpdateMod& a, const UpdateMod& b) {
        return lib::lowercase_full(a.name) < lib::lowercase_full(b.name);
    });
    return rows;
}

}  // namespace share::mod
