// The content and locale watchers: they only turn settled changes into events for the front end.
#include <algorithm>
#include <set>

#include "lib/diag.hpp"
#include "paths/paths.hpp"
#include "watch/watch.hpp"
#include "lib/text.hpp"

namespace watch {

namespace {

// Runs one watcher: set up, then hand every batch to `on_batch` until the channel closes.
template <class OnBatch>
void run_watcher(std::chrono::milliseconds quiet, const fs::path& folder, bool recursive,
                 std::string_view prefix, std::string_view create_fmt_prefix, OnBatch on_batch) {
    // The debouncer's thread sends into this channel and the loop below drains it. `deb` has to
    // stay in scope for the whole loop, since its destructor stops the thread and closes the
    // channel.
    auto ch = std::make_shared<BatchChannel>();
    auto deb = Debouncer::create(quiet, ch);
    if (!deb) {
        lib::diag(prefix, "{}{}", create_fmt_prefix, deb.error());
        return;
    }
    // The thread already runs here, so changes seen before the loop starts wait in the channel's
    // queue. On failure the return destroys `deb`, which joins the thread.
    if (auto st = (*deb)->watch(folder, recursive); !st) {
        lib::diag(prefix, "failed to watch {}: {}", folder.string(), st.error());
        return;
    }
    while (auto batch = ch->receive()) on_batch(*batch);
}

}  // namespace

bool valid_utf8(std::string_view s) { return lib::is_valid_utf8(s); }

std::string lossy_utf8(std::string_view s) { return lib::lossy_utf8(s); }

bool is_content_folder(std::string_view name) {
    return name == "mods" || name == "resourcepacks" || name == "shaderpacks" || name == "saves" ||
           name == "screenshots";
}

// Compares whole path components, not text: with `/d/instances` watched, `/d/instances2/a` fails
// at the second name although the strings share a prefix.
std::optional<ContentChange> classify_content_change(const fs::path& changed, const fs::path& watched) {
    auto c = changed.begin();
    for (const auto& w : watched) {
        if (w.empty()) continue;  // a trailing separator of the watched folder
        if (c == changed.end() || *c != w) return std::nullopt;
        ++c;
    }
    std::vector<std::string> rest;
    for (; c != changed.end(); ++c) {
        if (c->empty()) continue;
        // Both names end up in a JSON payload, so a path with ill-formed UTF-8 below the watched
        // folder is dropped.
        if (!valid_utf8(c->native())) return std::nullopt;
        rest.push_back(c->native());
    }
    // Only direct entries of a content folder count. `abc/minecraft/mods/x.jar` has four parts and
    // gives (abc, mods); `abc/minecraft/saves/w/level.dat` has five and gives nothing, as does
    // `abc/minecraft/mods` with three.
    if (rest.size() != 4) return std::nullopt;
    if (rest[0].starts_with('.') || rest[1] != "minecraft" || !is_content_folder(rest[2])) return std::nullopt;
    return ContentChange{rest[0], rest[2]};
}

std::vector<ContentChange> content_changes(const std::vector<fs::path>& paths, const fs::path& watched) {
    // The set merges duplicates and sorts: ten files changed in one `mods` folder yield a single
    // change.
    std::set<ContentChange> seen;
    for (const auto& p : paths)
        if (auto c = classify_content_change(p, watched)) seen.insert(*c);
    return {seen.begin(), seen.end()};
}

void emit_content_batch(const lib::AppHandle& app, const Batch& batch, const fs::path& watched) {
    if (batch.error) return;
    for (const auto& c : content_changes(batch.paths, watched)) {
        lib::Json payload = lib::Json::object();
        payload["folder"] = c.folder;
        payload["instanceId"] = c.instanceId;
        (void)app.emit("content:changed", payload);
    }
}

void watch_content_folders(const lib::AppHandle& app, const fs::path& instances) {
    // Recursive because the entries of interest lie four levels below `instances`.
    run_watcher(kContentQuiet, instances, true, "[content watcher]", "",
                [&](const Batch& b) { emit_content_batch(app, b, instances); });
}

void start_content_watcher(const lib::AppHandle& app) {
    // Nothing to watch on a disk that is not connected, and nothing may be made in its place.
    if (!paths::data_dir_available(app)) return;
    fs::path instances = paths::data_dir(app) / "instances";
    std::error_code ec;
    // A failure here surfaces later, when the watch on the absent folder fails and is logged.
    fs::create_directories(instances, ec);
    // Captured by value, because the task runs on after this function has returned.
    app.runtime().spawn_blocking([app, instances] { watch_content_folders(app, instances); });
}

std::optional<std::string> json_name_stem(const fs::path& name) {
    const std::string& s = name.native();
    // The last dot decides: `pt.br.json` gives `pt.br`, while `en.json.tmp` and `.json` give none.
    auto dot = s.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    if (s.compare(dot + 1, std::string::npos, "json") != 0) return std::nullopt;
    std::string stem = s.substr(0, dot);
    if (!valid_utf8(stem)) return std::nullopt;
    return stem;
}

void emit_locale_batch(const lib::AppHandle& app, const Batch& batch) {
    if (batch.error) {
        lib::diag("[locale watcher]", "{}", *batch.error);
        return;
    }
    // Files are not checked for existence, so a deleted language file is announced too. The scan
    // event follows even when no path matched.
    for (const auto& p : batch.paths)
        if (auto code = json_name_stem(p.filename())) (void)app.emit("locale:changed", lib::Json(*code));
    (void)app.emit("locale:scan", nullptr);
}

void watch_locale_folder(const lib::AppHandle& app, const fs::path& locales) {
    // Not recursive: files inside subfolders of `locales` are not reported.
    run_watcher(kLocaleQuiet, locales, false, "[locale watcher]", "failed to create debouncer: ",
                [&](const Batch& b) { emit_locale_batch(app, b); });
}

void spawn_locale_watcher(const lib::AppHandle& app, const fs::path& locales) {
    app.runtime().spawn_blocking([app, locales] { watch_locale_folder(app, locales); });
}

}  // namespace watch
