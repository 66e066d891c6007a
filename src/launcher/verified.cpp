#include "launcher/verified.hpp"

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"
#include "paths/paths.hpp"

namespace launcher {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    try {
        auto doc = lib::Json::parse(in);
        if (!doc.is_object()) return;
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
    auto it = entries_.find(file.string());
    if (it == entries_.end()) return std::nullopt;
    const Entry& e = it->second;
    if (e.size != now->size || e.mtime_ns != now->mtime_ns || e.inode != now->inode) return std::nullopt;
    return e.sha1;
}

bool VerifiedFiles::has_digest(const fs::path& file, const std::string& sha1) {
    std::string want = lower(sha1);
    if (auto r = recorded(file); r && *r == want) return true;
    auto have = lib::hash_file(lib::HashAlgo::Sha1, file);
    if (!have || *have != want) return false;
    remember(file, want);
    return true;
}

void VerifiedFiles::remember(const fs::path& file, const std::string& sha1) {
    auto now = stat_of(file);
    if (!now) return;
    now->sha1 = lower(sha1);
    std::lock_guard l(m_);
    load();
    entries_[file.string()] = *now;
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
    std::string text;
    {
        std::lock_guard l(m_);
        if (!dirty_) return;
        lib::Json doc = lib::Json::object();
        for (const auto& [p, e] : entries_) doc[p] = lib::Json::array({e.size, e.mtime_ns, e.inode, e.sha1});
        text = doc.dump();
        dirty_ = false;
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (auto s = paths::write_atomic(file_, text); !s) lib::diag("[launcher]", "could not save the verified files: {}", s.error());
}

}  // namespace launcher
