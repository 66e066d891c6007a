/*
 * Turns a manifest into the exact text that gets signed, and reads such a text back. Writing is
 * done by hand through Writer, because a signature covers bytes: key order, spacing and escapes
 * all have to stay fixed. Reading goes through the strict JSON reader, one small function per
 * nested record, and gives a manifest only if every part has the right form. A new manifest field
 * needs a line in both serialize_manifest and parse_manifest, and it changes the signed bytes.
 */
#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "share/mod/mod.hpp"
#include "share/mod/strict_json.hpp"

namespace share::mod {

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// Escapes quotes, backslashes and control characters, the last by their short form where JSON has
// one. Others get four lowercase hex digits, so byte 0x1f ends in 001f. Everything else, including
// slashes and UTF-8 sequences, is copied byte for byte without being checked.
void put_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out.push_back(ch);
        }
    }
    out.push_back('"');
}

// Builds compact JSON by appending. It does not check nesting, so each open needs its close and
// each key exactly one value.
struct Writer {
    std::string out;
    // True while the current object has no key yet. One flag is enough for nested objects, because
    // closing one always returns to a place where something has already been written.
    bool first = true;
    void open() { out.push_back('{'), first = true; }
    // The closed object was itself a value, so the next key of the object around it needs a comma:
    // after {"a":{"b":1} comes ,"c".
    void close() { out.push_back('}'), first = false; }
    void key(std::string_view k) {
        if (!first) out.push_back(',');
        first = false;
        put_string(out, k);
        out.push_back(':');
    }
    void str(std::string_view k, std::string_view v) { key(k), put_string(out, v); }
    // The key is written even without a value, so absent and empty stay distinct: null against a
    // pair of quotes.
    void opt(std::string_view k, const std::optional<std::string>& v) {
        key(k);
        if (v) put_string(out, *v);
        else out += "null";
    }
    void num(std::string_view k, std::uint64_t v) { key(k), out += std::to_string(v); }
    void boolean(std::string_view k, bool v) { key(k), out += v ? "true" : "false"; }
    template <class T, class F>
    void list(std::string_view k, const std::vector<T>& items, F each) {
        // The callback writes the bare item and this loop the commas between items. An empty list
        // gives [].
        key(k);
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out.push_back(',');
            each(items[i]);
        }
        out.push_back(']');
    }
};

}  // namespace

// The order of these calls is the order of the signed bytes. Moving one gives a different text for
// the same manifest, which an existing signature would no longer match.
std::string serialize_manifest(const Manifest& m) {
    Writer w;
    w.open();
    w.num("format", m.format);
    w.str("code", m.code);
    w.num("sequence", m.sequence);
    w.str("publishedAt", m.publishedAt);
    w.str("name", m.name);
    w.str("changelog", m.changelog);
    w.opt("icon", m.icon);
    w.opt("description", m.description);
    w.key("java");
    if (m.java) {
        w.open();
        w.num("maxMemoryMb", m.java->maxMemoryMb);
        w.list("flags", m.java->flags, [&](const std::string& f) { put_string(w.out, f); });
        w.close();
    } else {
        w.out += "null";
    }
    w.str("minecraft", m.minecraft);
    w.str("loader", records::loader_text(m.loader));
    w.opt("loaderVersion", m.loaderVersion);
    w.opt("server", m.server);
    w.list("mods", m.mods, [&](const ManifestMod& x) {
        w.open();
        w.str("folder", x.folder);
        w.str("project", x.project);
        w.str("version", x.version);
        w.str("filename", x.filename);
        w.str("sha512", x.sha512);
        w.num("size", x.size);
        w.str("name", x.name);
        w.boolean("optional", x.optional);
        w.close();
    });
    w.list("missing", m.missing, [&](const MissingMod& x) {
        w.open();
        w.str("name", x.name);
        w.str("filename", x.filename);
        w.close();
    });
    w.key("files");
    if (m.files) {
        w.open();
        w.str("sha512", m.files->sha512);
        w.num("size", m.files->size);
        w.list("list", m.files->list, [&](const ManifestFile& x) {
            w.open();
            w.str("path", x.path);
            w.str("sha512", x.sha512);
            w.boolean("enforced", x.enforced);
            w.close();
        });
        w.close();
    } else {
        w.out += "null";
    }
    w.close();
    // The move is spelled out because a member of a local is not moved implicitly on return;
    // without it the whole text would be copied.
    return std::move(w.out);
}

lib::Json shared_java_json(const SharedJava& j) {
    lib::Json o = lib::Json::object();
    o["maxMemoryMb"] = j.maxMemoryMb;
    o["flags"] = j.flags;
    return o;
}

std::string format_published_at(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. One
    // nanosecond before the epoch gives secs 0 and frac -1, corrected here to -1 and 999999999,
    // which prints as 23:59:59.999999999 on the last day of 1969.
    if (frac < 0) frac += 1'000'000'000, secs -= 1;
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    // Breaks the time down in UTC, which is what makes the fixed offset at the end true; the _r
    // form fills the caller's tm instead of shared storage.
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        // Whole groups of three digits are dropped, not single zeros: 500000000 ns prints .500 and
        // 1500000 ns prints .001500.
        if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
        else out += fmt::format(".{:09}", frac);
    }
    return out + "+00:00";
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

using namespace strict;

// Checks form only: folder, file name and hash are taken as the text gives them.
std::optional<ManifestMod> read_mod(const Node& n) {
    Fields f(n);
    ManifestMod m;
    f.text("folder", m.folder);
    f.text("project", m.project);
    f.text("version", m.version);
    f.text("filename", m.filename);
    f.text("sha512", m.sha512);
    f.number("size", m.size);
    f.text("name", m.name);
    f.flag("optional", m.optional);
    return f.ok() ? std::optional(m) : std::nullopt;
}

std::optional<MissingMod> read_missing(const Node& n) {
    Fields f(n);
    MissingMod m;
    f.text("name", m.name);
    f.text("filename", m.filename);
    return f.ok() ? std::optional(m) : std::nullopt;
}

std::optional<ManifestFile> read_file(const Node& n) {
    Fields f(n);
    ManifestFile m;
    f.text("path", m.path);
    f.text("sha512", m.sha512);
    f.flag("enforced", m.enforced);
    return f.ok() ? std::optional(m) : std::nullopt;
}

std::optional<ManifestFiles> read_files(const Node& n) {
    Fields f(n);
    ManifestFiles m;
    f.text("sha512", m.sha512);
    f.number("size", m.size);
    f.list("list", m.list, true, read_file);
    return f.ok() ? std::optional(m) : std::nullopt;
}

std::optional<SharedJava> read_java(const Node& n) {
    Fields f(n);
    SharedJava j;
    f.number("maxMemoryMb", j.maxMemoryMb);
    f.list("flags", j.flags, false, read_string);
    return f.ok() ? std::optional(j) : std::nullopt;
}

// Compares against the same loader_text the writer uses, so both sides share one spelling and case
// matters. A loader added to the enum must also be added to this list, or manifests naming it will
// not parse.
std::optional<records::ModLoader> read_loader(std::string_view s) {
    using L = records::ModLoader;
    for (L l : {L::Vanilla, L::Fabric, L::Forge, L::Quilt, L::Neoforge})
        if (records::loader_text(l) == s) return l;
    return std::nullopt;
}

}  // namespace

// Success means the text has the right form, not that its values are acceptable; the content rules
// belong to validate_manifest.
std::optional<Manifest> parse_manifest(std::string_view text) {
    auto root = strict::parse(text);
    if (!root) return std::nullopt;
    Fields f(*root);
    Manifest m;
    f.number("format", m.format);
    f.text("code", m.code);
    f.number("sequence", m.sequence);
    f.text("publishedAt", m.publishedAt);
    f.text("name", m.name);
    f.text("changelog", m.changelog, false);
    f.opt_text("icon", m.icon);
    f.opt_text("description", m.description);
    f.opt_record("java", m.java, read_java);
    f.text("minecraft", m.minecraft);
    std::string loader;
    f.text("loader", loader);
    f.opt_text("loaderVersion", m.loaderVersion);
    f.opt_text("server", m.server);
    f.list("mods", m.mods, true, read_mod);
    f.list("missing", m.missing, false, read_missing);
    f.opt_record("files", m.files, read_files);
    // Asked before the loader is looked up, so a partly filled manifest is dropped here and the
    // lookup sees only a loader text that was read successfully.
    if (!f.ok()) return std::nullopt;
    auto l = read_loader(loader);
    if (!l) return std::nullopt;
    m.loader = *l;
    return m;
}

}  // namespace share::mod
