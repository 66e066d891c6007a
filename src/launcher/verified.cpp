#include "launcher/verified.hpp"

#include <sys/stat.h>

#include <memory>

#include "launcher/launcher.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace launcher {

namespace {

}  // namespace

VerifiedFiles& VerifiedFiles::of(const lib::AppHandle& app) {
    static std::mutex m;
    static std::map<fs::path, std::unique_ptr<VerifiedFiles>> by_folder;
    fs::path file = paths::data_dir(app) / "verified-files.json";
    std::lock_guard l(m);
    auto& slot = by_folder[file];
    if (!slot) slot.reset(new VerifiedFiles(file));
    return *slot;
}

VerifiedFiles::VerifiedFiles(fs::path file) : file_(std::move(file)) {}

std::optional<VerifiedFiles::Entry> VerifiedFiles::stat_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Entry e;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    e.inode = static_cast<std::uint64_t>(st.st_ino);
    return e;
}

void VerifiedFiles::load() {
    if (loaded_) return;
    loaded_ = true;
    auto text = read_whole(file_);
    if (!text) return;
    // Sorted maps, not the ordered document type: that one finds keys by a linear search, and
    // the record holds thousands.
    try {
        auto doc = nlohmann::json::parse(*text);
        if (!doc.is_object()) return;
        entries_.reserve(doc.size());
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const auto& v = it.value();
            if (!v.is_array() || v.size() != 4 || !v[3].is_string()) continue;
            entries_[it.key()] = Entry{v[0].get<std::uint64_t>(), v[1].get<std::int64_t>(), v[2].get<std::uint64_t>(),
                                       v[3].get<std::string>()};
        }
    } catch (const std::exception&) {
        entries_.clear();  // a damaged record only costs a full check
    }
}

std::optional<std::string> VerifiedFiles::recorded(const fs::path& file) {
    auto now = stat_of(file);
    if (!now) return std::nullopt;
    std::lock_guard l(m_);
    load();
    auto it = entries_.find(file.native());
    if (it == entries_.end()) return std::nullopt;
    const Entry& e = it->second;
    if (e.size != now->size || e.mtime_ns != now->mtime_ns || e.inode != now->inode) return std::nullopt;
    return e.sha1;
}

bool VerifiedFiles::has_digest(const fs::path& file, const std::string& sha1) {
    std::string want = lib::ascii_lower(sha1);
    if (auto r = recorded(file); r && *r == want) return true;
    auto have = lib::hash_file(lib::HashAlgo::Sha1, file);
    if (!have || *have != want) return false;
    remember(file, want);
    return true;
}

void VerifiedFiles::remember(const fs::path& file, const std::string& sha1) {
    auto now = stat_of(file);
    if (!now) return;
    now->sha1 = lib::ascii_lower(sha1);
    std::lock_guard l(m_);
    load();
    entries_[file.native()] = *now;
    dirty_ = true;
}

void VerifiedFiles::forget_all() {
    std::lock_guard l(m_);
    loaded_ = true;
    if (entries_.empty() && !dirty_) {
        std::error_code ec;
        if (!fs::exists(file_, ec)) return;
    }
    entries_.clear();
    dirty_ = true;
}

void VerifiedFiles::save() {
    // One writer at a time, so an older state never replaces a newer one.
    std::lock_guard saving(save_m_);
    std::string text;
    {
        std::lock_guard l(m_);
        if (!dirty_) return;
        nlohmann::json doc = nlohmann::json::object();
        for (const auto& [p, e] : entries_) doc[p] = nlohmann::json::array({e.size, e.mtime_ns, e.inode, e.sha1});
        // A name that is not UTF-8 is written mangled: it then matches no file and is checked again.
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        dirty_ = false;
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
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
