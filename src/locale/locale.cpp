/*
 * Keeps the language files on disk in step with the built-in ones and serves them to the commands.
 * install_locales does a three-way merge for each table row: the user's file, the new built-in
 * text and the reference copy left by an earlier start. The reference is rewritten after the merge
 * has read it, since its old text is what tells an untouched value from an edited one. The
 * commands resolve the folder anew on each call and keep no state.
 */
#include "locale/locale.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/diag.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "watch/watch.hpp"

namespace locale {

namespace {

constexpr std::string_view kKeysText = "{\n  \"_label\": \"Translation Keys\"\n}\n";

// The whole file; error: the system error text.
lib::Result<std::string> read_bytes(const fs::path& p) { return paths::read_file(p, paths::FileKind::document); }

// Ill-formed text is an error here and is not repaired, so the installer skips such a user file
// instead of rewriting it.
lib::Result<std::string> read_utf8(const fs::path& p) {
    auto bytes = read_bytes(p);
    if (!bytes) return bytes;
    if (!watch::valid_utf8(*bytes)) return lib::fail("stream did not contain valid UTF-8");
    return bytes;
}

std::optional<Tree> parse_tree(std::string_view text) {
    try {
        return Tree::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::span<const BuiltinLocale> builtin_locales() {
    static const BuiltinLocale table[] = {
        {"en-us", detail::builtin_en_us()},
        {"keys", kKeysText},
    };
    return table;
}

lib::Result<fs::path> locales_dir(const lib::AppHandle& app) {
    fs::path base = paths::app_data_dir(app);
    if (base.empty()) return lib::fail("no app data dir");
    return base / "locales";
}

// Walks the three trees in step. With a reference of "Hello" and a new built-in "Hello there", a
// user value "Hello" becomes "Hello there", while "Hi" differs from the reference and stays.
void merge_locale_tree(Tree& user, const Tree& builtin, const Tree* reference) {
    if (!user.is_object() || !builtin.is_object()) return;
    for (const auto& [key, b] : builtin.items()) {
        auto u = user.find(key);
        if (u == user.end()) {
            // A key the user deleted comes back here, since its absence looks the same as a key
            // new to the built-in text.
            user[key] = b;
            continue;
        }
        if (u->is_object() && b.is_object()) {
            const Tree* nested = nullptr;
            if (reference && reference->is_object()) {
                auto r = reference->find(key);
                if (r != reference->end()) nested = &*r;
            }
            merge_locale_tree(*u, b, nested);
            continue;
        }
        if (reference) {
            // Stays null when the reference lacks the key; the user's value is then kept, as
            // nothing shows that it was left alone.
            const Tree* r = nullptr;
            if (reference->is_object()) {
                auto it = reference->find(key);
                if (it != reference->end()) r = &*it;
            }
            // Only a value the user never touched follows the new built-in text.
            if (r && *r == *u && *u != b) *u = b;
        } else if (*u != b) {
            *u = b;
        }
    }
}

std::string locale_file_text(const Tree& tree) { return tree.dump(2, ' ', false); }

void install_locales(const fs::path& dir, std::span<const BuiltinLocale> table) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        lib::diag("[locale]", "could not create locales dir: {}", paths::os_error_text(ec.value()));
        return;
    }
    fs::path bundled = dir / ".bundled";
    fs::create_directory(bundled, ec);
    // Our writes go through a sibling first; one left by an interrupted start would otherwise be
    // listed as a language.
    for (const auto& folder : {dir, bundled})
        paths::for_each_leftover(folder, [](const paths::LeftoverEntry& l) {
            if (!l.is(paths::Leftover::partial)) return;
            std::error_code rec;
            fs::remove(l.entry.path(), rec);
        });

    for (const auto& row : table) {
        std::string name = std::string(row.code) + ".json";
        fs::path user_file = dir / name;
        fs::path ref_file = bundled / name;
        // Rewritten only when it differs: two syncs at every start otherwise, for the same bytes.
        std::optional<std::string> ref_text;
        // An unreadable reference is taken as empty text, which differs from the built-in text and
        // so gets written. If the merge has already read the reference, that text is reused.
        auto write_reference = [&] {
            if (!ref_text) ref_text = read_utf8(ref_file).value_or(std::string());
            if (*ref_text != row.text) (void)paths::write_atomic(ref_file, row.text);
        };

        std::error_code sec;
        auto st = fs::status(user_file, sec);
        if (sec || !fs::exists(st)) {
            // On a first install the file and the reference get the same bytes, so at the next
            // start the values count as untouched unless the user has edited them.
            if (auto w = paths::write_atomic(user_file, row.text); !w)
                lib::diag("[locale]", "failed to write {}.json: {}", row.code, w.error());
            write_reference();
            continue;
        }
        auto text = read_utf8(user_file);
        // This skip and the next leave the reference as it was. Once the user has mended the file,
        // its values are still compared with the built-in text it last followed.
        if (!text) continue;
        auto user = parse_tree(*text);
        if (!user) continue;
        auto builtin = parse_tree(row.text);
        if (!builtin) continue;
        std::optional<Tree> reference;
        // A missing or unparsable reference leads to a null pointer below, and the merge then lets
        // built-in values win.
        ref_text = read_utf8(ref_file).value_or(std::string());
        if (!ref_text->empty()) reference = parse_tree(*ref_text);

        // The copy shows whether the merge changed anything; if not, the file is not rewritten and
        // the user's own formatting survives.
        Tree before = *user;
        merge_locale_tree(*user, *builtin, reference ? &*reference : nullptr);
        if (*user != before) {
            std::string out;
            try {
                out = locale_file_text(*user);
            } catch (const std::exception& e) {
                lib::diag("[locale]", "failed to serialize {}.json: {}", row.code, e.what());
                write_reference();
                continue;
            }
            // Through a sibling and a rename: a crash mid-write must not cost the user's edits.
            if (auto w = paths::write_atomic(user_file, out); !w)
                lib::diag("[locale]", "failed to update {}.json: {}", row.code, w.error());
        }
        write_reference();
    }
}

void install_builtin_locale(const lib::AppHandle& app) {
    auto dir = locales_dir(app);
    if (!dir) {
        lib::diag("[locale]", "could not resolve app data dir: {}", dir.error());
        return;
    }
    install_locales(*dir, builtin_locales());
}

void start_locale_watcher(const lib::AppHandle& app) {
    auto dir = locales_dir(app);
    if (!dir) {
        lib::diag("[locale watcher]", "{}", dir.error());
        return;
    }
    watch::spawn_locale_watcher(app, *dir);
}

std::optional<std::string> json_file_stem(const fs::path& name) { return watch::json_name_stem(name); }

// The refused characters are passed with their length, 3, because a plain literal would end at the
// NUL. ".." is refused anywhere in the text, so "a..b" fails too.
lib::Result<std::string> cmd_read_locale(const lib::AppHandle& app, const std::string& code) {
    // A code names a file directly inside the folder, nothing else.
    if (code.empty() || code.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
        code.find("..") != std::string::npos)
        return lib::fail("Invalid locale code: " + code);
    auto dir = locales_dir(app);
    if (!dir) return lib::fail(dir.error());
    return read_utf8(*dir / (code + ".json"));
}

lib::Result<std::string> cmd_get_locale_dir(const lib::AppHandle& app) {
    auto dir = locales_dir(app);
    if (!dir) return lib::fail(dir.error());
    return watch::lossy_utf8(dir->native());
}

lib::Status cmd_open_locale_dir(const lib::AppHandle& app) {
    auto dir = locales_dir(app);
    if (!dir) return lib::fail(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    return paths::reveal_in_explorer(*dir, false);
}

lib::Result<std::vector<std::string>> cmd_list_locale_files(const lib::AppHandle& app) {
    auto dir = locales_dir(app);
    if (!dir) return lib::fail(dir.error());
    std::error_code ec;
    fs::directory_iterator it(*dir, ec), end;
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    std::vector<std::string> codes;
    // A failing increment turns the iterator into the end, so the codes gathered so far are
    // returned; an error on opening fails the command.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto code = json_file_stem(it->path().filename())) codes.push_back(std::move(*code));
    }
    // Directories are read in no fixed order.
    std::sort(codes.begin(), codes.end());
    return codes;
}

}  // namespace locale
