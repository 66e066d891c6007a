#include "shell/extension_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace shell {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

std::unexpected<std::string> refuse(const fs::path& where, std::string_view why) {
    return lib::fail(fmt::format("{}: {}", where.string(), why));
}

// Someone other than the user (and root) could put something in it, or swap what it holds.
bool open_to_others(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// The folder at `real` (no links in it), each folder from the root down checked on the way.
lib::Result<Fd> open_checked_path(const fs::path& real) {
    Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path so_far = "/";
    for (const auto& part : real.relative_path()) {
        struct stat st {};
        if (!at.ok() || ::fstat(at.get(), &st) != 0) return refuse(so_far, paths::os_error_text(errno));
        if (open_to_others(st)) return refuse(so_far, "others can write in it");
        so_far /= part;
        at = Fd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!at.ok()) return refuse(so_far, paths::os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return refuse(so_far, paths::os_error_text(errno));
    if (open_to_others(st)) return refuse(so_far, "others can write in it");
    return at;
}

// `name` in `parent` as a folder of the user's own with mode 0700; whatever else is in its place
// (a link, a file) goes, a link without what it points to.
lib::Result<Fd> own_folder(int parent, const fs::path& where, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.ok()) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return refuse(where, paths::os_error_text(errno));
            if (st.st_uid != ::geteuid()) return refuse(where, "owned by someone else");
            if ((st.st_mode & 07777) != paths::kPrivateFolderMode && ::fchmod(fd.get(), paths::kPrivateFolderMode) != 0)
                return refuse(where, paths::os_error_text(errno));
            return fd;
        }
        int e = errno;
        if (e == ELOOP || e == ENOTDIR) {
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return refuse(where, paths::os_error_text(errno));
        } else if (e != ENOENT) {
            return refuse(where, paths::os_error_text(e));
        }
        // another start may make it at the same time
        if (::mkdirat(parent, name.c_str(), paths::kPrivateFolderMode) != 0 && errno != EEXIST)
            return refuse(where, paths::os_error_text(errno));
    }
    return refuse(where, "keeps being replaced");
}

// Another start's copy under way: the engine loads names ending in ".so" only, and this one does not.
bool partial_copy(std::string_view name) {
    return paths::is_leftover(name, paths::Leftover::partial) && !name.ends_with(".so");
}

// Removes from the folder everything but `file` and partial copies; answers whether `file` is a
// private regular file of the user's that holds exactly `bytes`.
lib::Result<bool> sweep_and_check(int dir, const fs::path& where, std::string_view file, std::string_view bytes) {
    std::vector<std::string> others;
    {
        int listing = ::dup(dir);
        DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!d) {
            if (listing >= 0) ::close(listing);
            return refuse(where, paths::os_error_text(errno));
        }
        ::rewinddir(d);
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != ".." && n != file && !partial_copy(n)) others.emplace_back(n);
        }
        ::closedir(d);
    }
    for (const auto& n : others) {
        std::error_code ec;
        if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) fs::remove_all(where / n, ec);
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return refuse(where / n, "cannot be removed");
    }
    Fd fd(::openat(dir, std::string(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 07777) != paths::kPrivateFileMode || std::uint64_t(st.st_size) != bytes.size())
        return false;
    std::string have(bytes.size(), '\0');
    std::size_t got = 0;
    while (got < have.size()) {
        ssize_t n = ::read(fd.get(), have.data() + got, have.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return have == bytes;
}

}  // namespace

lib::Result<fs::path> prepare_extension_dir(const fs::path& base, const std::vector<std::string>& folders,
                                            std::string_view file, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(base, ec);
    char buf[PATH_MAX];
    if (!::realpath(base.c_str(), buf)) return refuse(base, paths::os_error_text(errno));
    fs::path where = buf;
    auto at = open_checked_path(where);
    if (!at) return std::unexpected(at.error());
    Fd dir = std::move(*at);
    for (const auto& name : folders) {
        where /= name;
        auto next = own_folder(dir.get(), where, name);
        if (!next) return std::unexpected(next.error());
        dir = std::move(*next);
    }
    auto good = sweep_and_check(dir.get(), where, file, bytes);
    if (!good) return std::unexpected(good.error());
    if (*good) return where;
    if (auto s = paths::deliver_bytes(where / file, bytes, paths::kPrivateFileMode); !s) return refuse(where / file, s.error());
    // checked again as it will be loaded: nothing came in beside it or in its place meanwhile
    good = sweep_and_check(dir.get(), where, file, bytes);
    if (!good) return std::unexpected(good.error());
    if (!*good) return refuse(where / file, "changed as it was written");
    return where;
}

}  // namespace shell
