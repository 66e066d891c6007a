#pragma once
// Language files: one JSON file per language in the `locales` folder of the application-data
// folder. The built-in ones are installed at every start and brought up to date without losing
// what the user changed; the reference copies in `locales/.bundled` tell which values the user
// left alone.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace locale {

namespace fs = std::filesystem;

// Members ordered by name in byte order; a name given twice keeps its last value. Equality is
// structural.
using Tree = nlohmann::json;

struct BuiltinLocale {
    std::string_view code;
    std::string_view text;  // written to disk byte for byte
};

// `en-us`, then `keys`.
std::span<const BuiltinLocale> builtin_locales();

// app_data_dir/locales. Error: the resolver's text.
lib::Result<fs::path> locales_dir(const lib::AppHandle& app);

// Installs and merges the built-in files; failures are only diagnostics ("[locale] ...").
void install_builtin_locale(const lib::AppHandle& app);
// The same for a given folder and table (the table's rows are processed in order).
void install_locales(const fs::path& dir, std::span<const BuiltinLocale> table);

// Brings built-in values into `user`: missing keys are added; with a reference, values the user
// never touched follow the built-in text; without one, every differing built-in value wins. Keys
// only the user has are kept.
void merge_locale_tree(Tree& user, const Tree& builtin, const Tree* reference);

// The merged file's form: two-space indentation, LF, keys in byte order, UTF-8 unescaped, no
// final line end. Throws nlohmann's error for text that cannot be written.
std::string locale_file_text(const Tree& tree);

// The locale watcher: resolves the folder ("[locale watcher] {}" on failure) and starts watching it.
void start_locale_watcher(const lib::AppHandle& app);

// The language code of a directory entry name ("pt-BR.json" -> "pt-BR").
std::optional<std::string> json_file_stem(const fs::path& name);

lib::Result<std::string> cmd_read_locale(const lib::AppHandle& app, const std::string& code);  // "Invalid locale code: {}"
lib::Result<std::string> cmd_get_locale_dir(const lib::AppHandle& app);
lib::Status cmd_open_locale_dir(const lib::AppHandle& app);
lib::Result<std::vector<std::string>> cmd_list_locale_files(const lib::AppHandle& app);

namespace detail {
std::string_view builtin_en_us();  // generated at build time
}

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace locale
