#include "paths/durable.hpp"
#include "paths/partial_access.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/fsfault.hpp"
#include "lib/lasting.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

void forget_device(dev_t dev);

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// One syncfs of the file system a folder lives on, unless `done` already holds it. 0 or the errno.
int sync_file_system_of(const fs::path& folder, std::set<dev_t>& done) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && !done.contains(st.st_dev)) e = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (e == 0 && done.insert(st.st_dev).second) forget_device(st.st_dev);
    return e;
}

// One syncfs per file system the staged entries live on, found from their folders: an entry
// lies on its folder's file system, and a pack's hundreds of files share a few folders.
int sync_file_systems(std::span<const Commit> commits) {
    std::set<dev_t> done;
    std::set<fs::path> folders;
    for (const auto& c : commits) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, c.staged)) return e;
        if (!folders.insert(c.staged.parent_path()).second) continue;
        if (int e = sync_file_system_of(c.staged.parent_path(), done)) return e;
    }
    return 0;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Noted files by device and inode. Past the cap the set is dropped and `overflowed` makes the next
// sync_noted_below sync every regular file below its folder, which holds memory to a bound
// without ever skipping a written file.
constexpr std::size_t kNotedCap = 65536;
constexpr std::size_t kSyncWholeFrom = 2048;
std::mutex noted_m;
lib::Lasting<std::set<std::pair<dev_t, ino_t>>> noted_files;
bool overflowed = false;

void forget_device(dev_t dev) {
    std::lock_guard lock(noted_m);
    auto& noted = *noted_files;
    for (auto it = noted.lower_bound({dev, 0}); it != noted.end() && it->first == dev;) it = noted.erase(it);
}

int fsync_path(const fs::path& p, int flags) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, p)) return e;
    int fd = ::open(p.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    int e = fsync_retrying(fd);
    ::close(fd);
    return e;
}

// Each file synced in turn waits for a journal commit of its own; several syncs at once share
// one, so a tree of many small files is made durable in a fraction of the time.
int fsync_files(const std::vector<fs::path>& files) {
    constexpr std::size_t kAtOnce = 8;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto work = [&] {
        for (std::size_t i; failed.load() == 0 && (i = next.fetch_add(1)) < files.size();)
            if (int e = fsync_path(files[i], 0)) {
                int none = 0;
                failed.compare_exchange_strong(none, e);
            }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < kAtOnce && t * 16 < files.size(); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: this thread takes what they leave.
    }
    work();
    for (auto& t : helpers) t.join();
    return failed.load();
}

}  // namespace

void start_write_out(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

void note_unsynced(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard lock(noted_m);
    auto& noted = *noted_files;
    if (noted.size() >= kNotedCap) {
        noted.clear();
        overflowed = true;
    }
    noted.insert({st.st_dev, st.st_ino});
}

int sync_noted_below(const fs::path& top) {
    bool all = false;
    {
        std::lock_guard lock(noted_m);
        if (noted_files->empty() && !overflowed) return 0;
        all = overflowed;
    }
    auto take = [&](const struct stat& st) {
        if (all) return true;
        std::lock_guard lock(noted_m);
        return noted_files->erase({st.st_dev, st.st_ino}) > 0;
    };
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISREG(st.st_mode)) return take(st) ? fsync_path(top, 0) : 0;
    if (!S_ISDIR(st.st_mode)) return 0;
    std::set<fs::path> folders;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !take(st)) continue;
        files.push_back(it->path());
        folders.insert(it->path().parent_path());
    }
    if (ec) return ec.value();
    // Past a few thousand files, one sync of the file system (their folders with them) costs a
    // fraction of syncing them one by one.
    if (files.size() > kSyncWholeFrom) return sync_file_system(top);
    if (int e = fsync_files(files)) return e;
    for (const auto& f : folders)
        if (int e = fsync_path(f, O_DIRECTORY)) return e;
    return 0;
}

int sync_file_system(const fs::path& folder) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, folder)) return e;
    std::set<dev_t> done;
    return sync_file_system_of(folder, done);
}

int sync_dir(const fs::path& folder) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, folder)) return e;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = fsync_retrying(fd);
    ::close(fd);
    return e;
}

namespace {

// Each rename in order, noting the folders that received an entry; at the first failure the
// entries not yet renamed are removed. 0 or the errno.
int rename_all(std::span<const Commit> commits, std::set<fs::path>& folders) {
    for (std::size_t i = 0; i < commits.size(); ++i) {
        const auto& c = commits[i];
        int e = lib::fsfault::check(lib::fsfault::Op::rename, c.target);
        if (e == 0 && ::rename(c.staged.c_str(), c.target.c_str()) != 0) e = errno;
        if (e) {
            for (; i < commits.size(); ++i) remove_quietly(commits[i].staged);
            return e;
        }
        folders.insert(c.target.parent_path());
    }
    return 0;
}

// One sync per file system the folders live on. 0 or the errno.
int sync_folders_file_systems(const std::set<fs::path>& folders) {
    std::set<dev_t> done;
    for (const auto& f : folders) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, f)) return e;
        if (int e = sync_file_system_of(f, done)) return e;
    }
    return 0;
}

}  // namespace

lib::Status sync_then_commit(std::span<const Commit> commits) {
    if (int e = sync_file_systems(commits)) {
        for (const auto& c : commits) remove_quietly(c.staged);
        return lib::fail(os_error_text(e));
    }
    std::set<fs::path> folders;
    if (int e = rename_all(commits, folders)) return lib::fail(os_error_text(e));
    // Several folders: one sync of their file system, rather than a journal commit per folder
    // one after the other.
    int e = folders.size() == 1 ? sync_dir(*folders.begin()) : sync_folders_file_systems(folders);
    if (e) return lib::fail(os_error_text(e));
    return {};
}

lib::Status MarkedPlacement::place(std::span<const Commit> commits) {
    if (int e = rename_all(commits, folders_)) return lib::fail(os_error_text(e));
    return {};
}

lib::Status MarkedPlacement::sync() {
    if (int e = sync_folders_file_systems(folders_)) return lib::fail(os_error_text(e));
    return {};
}

lib::Result<PartialFile> PartialFile::create(const fs::path& target) {
    fs::path partial = partial_file_path(target);
    int fd = -1;
    if (int e = lib::fsfault::check(lib::fsfault::Op::open, partial))
        errno = e;
    else
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return lib::fail(os_error_text(errno));
    return PartialFile(fd, std::move(partial));
}

PartialFile::~PartialFile() { drop(); }

void PartialFile::drop() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
}

lib::Status PartialFile::write(std::string_view piece) {
    if (fd_ < 0) return lib::fail(os_error_text(EBADF));
    int err = lib::fsfault::check(lib::fsfault::Op::write, path_);
    for (std::size_t done = 0; err == 0 && done < piece.size();) {
        ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err) {
        drop();
        return lib::fail(os_error_text(err));
    }
    return {};
}

lib::Result<fs::path> PartialFile::finish() {
    if (fd_ < 0) return lib::fail(os_error_text(EBADF));
    note_unsynced(fd_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        drop();
        return lib::fail(os_error_text(err));
    }
    return std::exchange(path_, {});
}

lib::Result<fs::path> write_partial(const fs::path& target, std::string_view bytes) {
    auto file = PartialFile::create(target);
    if (!file) return lib::fail(file.error());
    if (auto st = file->write(bytes); !st) return lib::fail(st.error());
    return file->finish();
}

FileStamp file_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return FileStamp{true,
                     static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

bool is_stale_partial(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.starts_with(kPartialPrefix) && names_ended_process(name);
}

bool names_ended_process(const std::string& name) {
    // ".<pid>-<counter>" at the end, as partial_path writes it.
    auto dash = name.rfind('-');
    auto dot = name.rfind('.', dash == std::string::npos ? std::string::npos : dash);
    if (dash == std::string::npos || dot == std::string::npos || dot + 1 >= dash) return true;
    long pid = 0;
    for (std::size_t i = dot + 1; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 1'000'000'000) return true;
        pid = pid * 10 + (name[i] - '0');
    }
    if (pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void clear_stale_partials(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_stale_partial(it->path())) continue;
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
}

fs::path document_lock_path(const fs::path& document) {
    fs::path p = document;
    p += ".lock";
    return p;
}

DocumentLock::DocumentLock(const fs::path& document) {
    fs::path lock = document_lock_path(document);
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(lock.parent_path(), ec);
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

DocumentLock::~DocumentLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace paths
