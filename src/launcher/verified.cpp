#include "launcher/verified.hpp"

#include <sys/stat.h>

#include <memory>

#include "launcher/launcher.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace launcher {

namespace {

constexpr std::uint64_t kFormat = 2;

}  // namespace

VerifiedFiles& VerifiedFiles::of(const lib::AppHandle& app) {
    static std::mutex m;
    static lib::Lasting<std::map<fs::path, std::unique_ptr<VerifiedFiles>>> by_folder;
    fs::path file = paths::data_dir(app) / "verified-files.json";
    std::lock_guard l(m);
    auto& slot = (*by_folder)[file];
    if (!slot) slot.reset(new VerifiedFiles(file));
    return *slot;
}

VerifiedFiles::VerifiedFiles(fs::path file) : file_(std::move(file)) {}

std::optional<VerifiedFiles::Entry> VerifiedFiles::stat_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    Entry e;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime_ns = ns(st.st_mtim);
    e.ctime_ns = ns(st.st_ctim);
    e.inode = static_cast<std::uint64_t>(st.st_ino);
    return e;
}

void VerifiedFiles::ensure_loaded() {
    if (loaded_.load(std::memory_order_acquire)) return;
    std::unique_lock l(m_);
    load();
}

void VerifiedFiles::load() {
    if (loaded_.load(std::memory_order_relaxed)) return;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(true, std::memory_order_release); }
    } done{loaded_};
    auto text = read_whole(file_);
    if (!text) return;
    // Sorted maps, not the ordered document type: that one finds keys by a linear search, and
    // the record holds thousands.
    try {
        auto doc = nlohmann::json::parse(*text);
        if (!doc.is_object()) return;
        auto format = doc.find("format");
        if (format == doc.end()) {
            // Written before the change time was kept: the digests stand, every file is hashed
            // once at its next use, and the record is written anew.
            entries_.reserve(doc.size());
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                const auto& v = it.value();
                if (!v.is_array() || v.empty() || !v.back().is_string()) continue;
                Entry e;
                e.sha1 = v.back().get<std::string>();
                e.stamped = false;
                entries_[it.key()] = std::move(e);
            }
            dirty_ = !entries_.empty();
            return;
        }
        // A record of a newer launcher is not understood: everything is checked again.
        if (!format->is_number_unsigned() || format->get<std::uint64_t>() != kFormat) return;
        auto files = doc.find("files");
        if (files == doc.end() || !files->is_object()) return;
        entries_.reserve(files->size());
        for (auto it = files->begin(); it != files->end(); ++it) {
            const auto& v = it.value();
            if (!v.is_array() || v.empty() || !v.back().is_string()) continue;
            Entry e;
            e.sha1 = v.back().get<std::string>();
            if (v.size() == 5) {
                e.size = v[0].get<std::uint64_t>();
                e.mtime_ns = v[1].get<std::int64_t>();
                e.ctime_ns = v[2].get<std::int64_t>();
                e.inode = v[3].get<std::uint64_t>();
            } else {
                e.stamped = false;
            }
            entries_[it.key()] = std::move(e);
        }
    } catch (const std::exception&) {
        entries_.clear();  // a damaged record only costs a full check
    }
}

std::optional<std::string> VerifiedFiles::lookup(const fs::path& file, bool hash_unstamped) {
    auto now = stat_of(file);
    if (!now) return std::nullopt;
    ensure_loaded();
    std::string known;
    {
        std::shared_lock l(m_);
        auto it = entries_.find(file.native());
        if (it == entries_.end()) return std::nullopt;
        if (it->second.same_file(*now)) return it->second.sha1;
        if (it->second.stamped || !hash_unstamped) return std::nullopt;
        known = it->second.sha1;
    }
    // Known from an older record without its metadata: hashed now, and kept when it still matches.
    auto have = lib::hash_file(lib::HashAlgo::Sha1, file);
    if (!have || *have != lib::ascii_lower(known)) {
        std::unique_lock l(m_);
        if (auto it = entries_.find(file.native()); it != entries_.end() && !it->second.stamped) {
            entries_.erase(it);
            dirty_ = true;
        }
        return std::nullopt;
    }
    remember(file, *have);
    return *have;
}

std::optional<std::string> VerifiedFiles::recorded(const fs::path& file) { return lookup(file, true); }

bool VerifiedFiles::has_digest(const fs::path& file, const std::string& sha1) {
    auto now = stat_of(file);
    if (!now) return false;
    ensure_loaded();
    {
        // The warm path, once per file of a launch: no copies.
        std::shared_lock l(m_);
        auto it = entries_.find(file.native());
        if (it != entries_.end() && it->second.same_file(*now) && lib::ascii_iequal(it->second.sha1, sha1)) return true;
    }
    std::string want = lib::ascii_lower(sha1);
    auto have = lib::hash_file(lib::HashAlgo::Sha1, file);
    if (!have || *have != want) return false;
    remember(file, want);
    return true;
}

void VerifiedFiles::remember(const fs::path& file, const std::string& sha1) {
    auto now = stat_of(file);
    if (!now) return;
    now->sha1 = lib::ascii_lower(sha1);
    std::unique_lock l(m_);
    load();
    entries_[file.native()] = *now;
    dirty_ = true;
}

void VerifiedFiles::check_again(const std::vector<fs::path>& files) {
    std::unique_lock l(m_);
    load();
    for (const auto& f : files) {
        auto it = entries_.find(f.native());
        if (it == entries_.end() || !it->second.stamped) continue;
        it->second.stamped = false;
        dirty_ = true;
    }
}

void VerifiedFiles::save() {
    // One writer at a time, so an older state never replaces a newer one.
    std::lock_guard saving(save_m_);
    std::string text;
    {
        std::unique_lock l(m_);
        if (!dirty_) return;
        nlohmann::json files = nlohmann::json::object();
        for (const auto& [p, e] : entries_)
            files[p] = e.stamped ? nlohmann::json::array({e.size, e.mtime_ns, e.ctime_ns, e.inode, e.sha1})
                                 : nlohmann::json::array({e.sha1});
        nlohmann::json doc{{"format", kFormat}, {"files", std::move(files)}};
        // A name that is not UTF-8 is written mangled: it then matches no file and is checked again.
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        dirty_ = false;
    }
    // The record sits beside the files it names: without the folder (moved, removed) there is
    // nothing to keep, and it is not made again.
    std::error_code ec;
    if (!fs::is_directory(file_.parent_path(), ec)) return;
    // Replaced whole but not synced: a record lost in a crash only costs a full check, and the
    // files it names are no more durable than it is.
    auto part = paths::write_partial(file_, text);
    if (!part) {
        lib::diag("[launcher]", "could not save the verified files: {}", part.error());
        return;
    }
    fs::rename(*part, file_, ec);
    if (ec) {
        lib::diag("[launcher]", "could not save the verified files: {}", paths::os_error_text(ec.value()));
        fs::remove(*part, ec);
    }
}

}  // namespace launcher
