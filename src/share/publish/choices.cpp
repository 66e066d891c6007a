/*
 * Keeps the publishing choices of an instance as JSON in share-publish.json in its folder. Reading
 * goes from the checked path through the file text and the JSON parser to the record codec, and a
 * failure at any of these steps becomes an empty optional, so the caller cannot tell an absent
 * file from a broken one. Writing runs the other way and does report errors. The codec's read and
 * write have to use the same key names, since the next load looks for what the last save wrote.
 */
#include <array>
#include <fstream>
#include <sstream>

#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"

using share::publish::PublishChoices;
using share::publish::ShareAudience;

namespace {

// The position is the enum value: read casts the index to ShareAudience and write casts back
// without a bounds check. The order must therefore follow the enum, and a new audience needs an
// entry here.
constexpr std::array<std::string_view, 4> kAudienceNames = {"everyone", "players", "server", "optional"};

// Replaces out only once the whole list has been read, so a bad element leaves it as it was.
// Duplicates collapse silently.
lib::Status read_set(const lib::Json& v, std::set<std::string>& out) {
    auto r = lib::Codec<std::vector<std::string>>::read(v);
    if (!r) return lib::fail(r.error());
    out = std::set<std::string>(r->begin(), r->end());
    return {};
}

// A std::set iterates in sorted order, so equal sets give the same JSON however they were filled.
lib::Json set_json(const std::set<std::string>& s) {
    lib::Json a = lib::Json::array();
    for (const auto& x : s) a.push_back(x);
    return a;
}

}  // namespace

lib::Result<ShareAudience> lib::Codec<ShareAudience>::read(const lib::Json& v) {
    auto i = lib::read_variant(v, "ShareAudience", kAudienceNames);
    if (!i) return lib::fail(i.error());
    return static_cast<ShareAudience>(*i);
}

lib::Json lib::Codec<ShareAudience>::write(ShareAudience a) {
    return std::string(kAudienceNames[static_cast<std::size_t>(a)]);
}

lib::Result<PublishChoices> lib::Codec<PublishChoices>::read(const lib::Json& v) {
    // Declared before the record because the callbacks below hold a reference to it.
    PublishChoices c;
    lib::Record r(v, "PublishChoices");
    r.def("name", c.name).opt("server", c.server);
    r.custom("who", false, [&c](const lib::Json& j) -> lib::Status {
        if (!j.is_object()) return lib::fail(lib::invalid_value(j, "a map"));
        // Filled aside and moved in at the end, so one unknown audience fails the field without
        // leaving half a map in c.
        std::map<std::string, ShareAudience> who;
        for (const auto& [k, val] : j.items()) {
            auto a = lib::Codec<ShareAudience>::read(val);
            if (!a) return lib::fail(a.error());
            who[k] = *a;  // a repeated key keeps the last value
        }
        c.who = std::move(who);
        return {};
    });
    r.custom("excluded", false, [&c](const lib::Json& j) { return read_set(j, c.excluded); });
    r.custom("allowedSecrets", false, [&c](const lib::Json& j) { return read_set(j, c.allowedSecrets); });
    r.custom("enforced", false, [&c](const lib::Json& j) { return read_set(j, c.enforced); });
    r.def("shareIcon", c.shareIcon).def("shareDescription", c.shareDescription).def("shareJava", c.shareJava);
    if (auto s = r.done(); !s) return lib::fail(s.error());
    return c;
}

lib::Json lib::Codec<PublishChoices>::write(const PublishChoices& c) {
    lib::Json o = lib::Json::object();
    o["name"] = c.name;
    // No server is written as null, so the key is present either way.
    o["server"] = c.server ? lib::Json(*c.server) : lib::Json(nullptr);
    lib::Json who = lib::Json::object();
    for (const auto& [k, a] : c.who) who[k] = lib::Codec<ShareAudience>::write(a);
    o["who"] = std::move(who);
    o["excluded"] = set_json(c.excluded);
    o["allowedSecrets"] = set_json(c.allowedSecrets);
    o["enforced"] = set_json(c.enforced);
    o["shareIcon"] = c.shareIcon;
    o["shareDescription"] = c.shareDescription;
    o["shareJava"] = c.shareJava;
    return o;
}

namespace share::publish {

namespace {
// An identifier that could leave the instances folder names no instance.
lib::Result<fs::path> choices_path(const lib::AppHandle& app, std::string_view id) {
    auto dir = paths::checked_instance_dir(app, id, "Instance " + std::string(id) + " not found");
    if (!dir) return lib::fail(dir.error());
    return *dir / "share-publish.json";
}
}  // namespace

// Bad JSON and JSON of the wrong shape both come back as nullopt.
std::optional<PublishChoices> parse_publish_choices(std::string_view text) {
    // parse_text refuses invalid UTF-8, trailing text and repeated keys.
    auto v = lib::parse_text(text);
    if (!v) return std::nullopt;
    auto c = lib::Codec<PublishChoices>::read(*v);
    if (!c) return std::nullopt;
    return *c;
}

std::string publish_choices_text(const PublishChoices& c) { return lib::pretty(lib::Codec<PublishChoices>::write(c)); }

// build_share_draft falls back to default choices when this is empty.
std::optional<PublishChoices> read_publish_choices(const lib::AppHandle& app, std::string_view instance_id) {
    auto path = choices_path(app, instance_id);
    if (!path) return std::nullopt;
    auto text = paths::read_file(*path, paths::FileKind::document);
    if (!text) return std::nullopt;
    return parse_publish_choices(*text);
}

// Writes the whole record without merging it with the stored one, so the caller must pass complete
// choices.
lib::Status write_publish_choices(const lib::AppHandle& app, std::string_view instance_id, const PublishChoices& c) {
    auto path = choices_path(app, instance_id);
    if (!path) return lib::fail(path.error());
    return paths::write_atomic(*path, publish_choices_text(c));
}

}  // namespace share::publish
