#include "paths/files.hpp"
#include "paths/partial_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

using lib::fsfault::Op;

std::unexpected<std::string> sys_fail(int e) { return lib::fail(os_error_text(e)); }

}  // namespace

std::uint64_t size_cap(FileKind kind) {
    switch (kind) {
        case FileKind::key: return 64u << 10;
        case FileKind::document: return 64u << 20;
        case FileKind::image: return 16u << 20;
        case FileKind::content: return 512u << 20;
        case FileKind::report: return 4u << 20;
    }
    return 64u << 20;
}

// ---- Reading ---------------------------------------------------------------------------------

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        size_ = o.size_;
        mode_ = o.mode_;
        o.fd_ = -1;
    }
    return *this;
}

int RegularFile::release() {
    int f = fd_;
    fd_ = -1;
    return f;
}

namespace {

// Reads until the end of the file or until more than `limit` bytes are in (then `over` is set
// and the answer holds `limit + 1` bytes at most).
lib::Result<std::string> read_up_to(int fd, std::uint64_t limit, std::uint64_t expected, bool& over) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min(expected, limit)));
    char buf[64 * 1024];
    over = false;
    while (!over) {
        const std::uint64_t room = limit - out.size();  // one byte more tells a longer file
        ssize_t n = ::read(fd, buf, room >= sizeof buf ? sizeof buf : static_cast<std::size_t>(room) + 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lib::fail(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        over = out.size() > limit;
    }
    return out;
}

}  // namespace

lib::Result<std::string> RegularFile::read_all(std::uint64_t cap) {
    if (size_ > cap) return lib::fail(std::string(kFileTooLarge));
    bool over = false;
    auto out = read_up_to(fd_, cap, size_, over);
    // A file that grows while it is read is held to the same cap.
    if (out && over) return lib::fail(std::string(kFileTooLarge));
    return out;
}

lib::Result<std::string> RegularFile::read_some(std::uint64_t limit) {
    bool over = false;
    auto out = read_up_to(fd_, limit, size_, over);
    if (out && over) out->resize(static_cast<std::size_t>(limit));
    return out;
}

lib::Result<RegularFile> open_regular(const fs::path& p) {
    if (int e = lib::fsfault::check(Op::open, p)) return sys_fail(e);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return sys_fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return sys_fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return sys_fail(EISDIR);
        return lib::fail(std::string(kNotRegularFile));
    }
    // Back to ordinary reads (a regular file never blocks anyway; some file systems look at it).
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return RegularFile(fd, static_cast<std::uint64_t>(st.st_size), st.st_mode);
}

lib::Result<std::string> read_file_capped(const fs::path& p, std::uint64_t cap) {
    auto f = open_regular(p);
    if (!f) return lib::fail(f.error());
    return f->read_all(cap);
}

lib::Result<std::string> read_file(const fs::path& p, FileKind kind) { return read_file_capped(p, size_cap(kind)); }

lib::Result<std::string> read_head(const fs::path& p, std::uint64_t limit) {
    auto f = open_regular(p);
    if (!f) return lib::fail(f.error());
    return f->read_some(limit);
}

// ---- Tree walks ------------------------------------------------------------------------------

namespace {

constexpr int kMaxWalkDepth = 256;
// A folder that followed links reach again is stored again, this often at most.
constexpr int kMaxFolderCopies = 8;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
};

// Components without empty or "." parts.
std::vector<std::string> parts_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        const std::string& s = c.native();
        if (s.empty() || s == "." || s == "/") continue;
        out.push_back(s);
    }
    return out;
}

bool at_or_below(const fs::path& inner, const fs::path& outer) {
    auto a = parts_of(inner), b = parts_of(outer);
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

struct Listed {
    std::string name;
    unsigned char type;
};

struct IdentityHash {
    std::size_t operator()(const Identity& id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 1000003u ^ static_cast<std::uint64_t>(id.dev));
    }
};

class Walker {
public:
    Walker(const WalkOptions& o, const TreeVisit& v, fs::path real_root)
        : opts_(o), visit_(v), real_root_(std::move(real_root)) {}

    // `by_link`: this folder was reached through a link (its own or an ancestor's).
    lib::Status folder(const fs::path& dir, const fs::path& rel, int depth, bool by_link) {
        std::vector<Listed> entries;
        {
            std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
            if (!d) return listing_failed(errno);
            for (;;) {
                errno = 0;
                dirent* e = ::readdir(d.get());
                if (!e) {
                    if (errno != 0) return listing_failed(errno);
                    break;
                }
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                entries.push_back({e->d_name, e->d_type});
            }
        }
        if (opts_.sorted)
            std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
        for (const auto& e : entries) {
            if (std::string_view(e.name).starts_with(kPartialPrefix)) continue;
            fs::path path = dir / e.name;
            fs::path relative = rel / e.name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
            const bool link = S_ISLNK(st.st_mode);
            if (link) {
                if (opts_.follow_links) {
                    if (auto s = check_followed_link(path, relative, st); !s) return s;
                } else if (!opts_.follow_inner_links || !leads_inside(path) || ::stat(path.c_str(), &st) != 0) {
                    left_out(path);
                    continue;
                }
            }
            TreeEntry entry{path, relative, e.name, S_ISDIR(st.st_mode), 0, depth};
            if (S_ISREG(st.st_mode)) {
                entry.size = static_cast<std::uint64_t>(st.st_size);
                auto r = visit_(entry);
                if (!r) return lib::fail(r.error());
                continue;
            }
            if (!S_ISDIR(st.st_mode)) continue;  // pipes, devices, sockets
            const bool through_link = by_link || link;
            Identity id{st.st_dev, st.st_ino};
            if (opts_.follow_links) {
                // Followed links store a folder again where each one leads; only a loop (a folder
                // inside itself) and links that meet too often (a lattice) are refused.
                if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
                    if (link) return refuse(relative, "leads to a folder that holds it");
                    continue;  // a bind mount of an ancestor
                }
                if (stored_[id] >= kMaxFolderCopies)
                    return refuse(relative, fmt::format("enters a folder more than {} times", kMaxFolderCopies));
                if (depth + 1 >= kMaxWalkDepth) continue;
                auto r = visit_(entry);
                if (!r) return lib::fail(r.error());
                if (!*r) continue;
                ++stored_[id];
                open_.push_back(id);
                auto s = folder(path, entry.relative, depth + 1, through_link);
                open_.pop_back();
                if (!s) return s;
                continue;
            }
            if (auto seen = entered_.find(id); seen != entered_.end()) {
                // A followed link never enters a folder twice: that is a loop or a lattice.
                if (opts_.follow_links && (link || seen->second.by_link))
                    return refuse(link ? relative : seen->second.relative, "enters a folder a second time");
                // A folder reached before through a link is still walked at its own place; the
                // other way round, or twice without a link (a bind mount), it is passed over.
                if (link) {
                    left_out(path);
                    continue;
                }
                if (through_link || !seen->second.by_link) continue;
            }
            if (depth + 1 >= kMaxWalkDepth) continue;
            auto r = visit_(entry);
            if (!r) return lib::fail(r.error());
            if (!*r) continue;
            entered_[id] = {through_link, relative};
            auto s = folder(path, entry.relative, depth + 1, through_link);
            if (!s) return s;
        }
        return {};
    }

    void enter_root(Identity id) {
        entered_[id] = {false, fs::path()};
        stored_[id] = 1;
        open_.push_back(id);
    }

private:
    struct Entered {
        bool by_link = false;
        fs::path relative;  // where it was entered
    };

    lib::Status listing_failed(int e) {
        if (opts_.stop_on_error) return sys_fail(e);
        return {};
    }

    void left_out(const fs::path& link) const {
        if (!opts_.log_left_out.empty()) lib::diag(opts_.log_left_out, "left out the link {}", link.string());
    }

    lib::Status refuse(const fs::path& relative, std::string_view why) const {
        return lib::fail(fmt::format("{}{} {}.", kLinkRefused, relative.generic_string(), why));
    }

    // A link that is followed wherever it leads, but never to a place whose walk would take in
    // the whole disk, the system's made-up folders, or the tree itself again. `st` becomes the
    // status of what it leads to.
    lib::Status check_followed_link(const fs::path& link, const fs::path& relative, struct stat& st) const {
        if (::stat(link.c_str(), &st) != 0) return refuse(relative, "leads nowhere");
        std::error_code ec;
        fs::path target = fs::canonical(link, ec);
        if (ec) return refuse(relative, "leads nowhere");
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return refuse(relative, "leads to neither a folder nor a file");
        // What the system makes up as it is read, files included.
        for (const char* system : {"/proc", "/sys", "/dev"})
            if (at_or_below(target, system)) return refuse(relative, fmt::format("leads into {}", system));
        if (!S_ISDIR(st.st_mode)) return {};
        if (parts_of(target).empty()) return refuse(relative, "leads to /");
        if (const char* home = std::getenv("HOME"); home && *home) {
            fs::path h = fs::canonical(home, ec);
            if (!ec && parts_of(h) == parts_of(target)) return refuse(relative, "leads to the home folder");
        }
        if (at_or_below(real_root_, target)) return refuse(relative, "leads to a folder that holds it");
        return {};
    }

    bool leads_inside(const fs::path& link) const {
        std::error_code ec;
        fs::path target = fs::canonical(link, ec);
        return !ec && at_or_below(target, real_root_);
    }

    const WalkOptions& opts_;
    const TreeVisit& visit_;
    fs::path real_root_;
    std::unordered_map<Identity, Entered, IdentityHash> entered_;
    // With follow_links: the folders being walked (the root down to the current one), and how
    // often each folder has been stored.
    std::vector<Identity> open_;
    std::unordered_map<Identity, int, IdentityHash> stored_;
};

}  // namespace

lib::Status refuse_copy_into_itself(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::path src = fs::weakly_canonical(fs::absolute(source, ec), ec);
    if (ec) return {};
    fs::path dest = fs::weakly_canonical(fs::absolute(destination, ec), ec);
    if (!ec && at_or_below(dest, src)) return lib::fail(std::string(kDestinationInsideSource));
    return {};
}

lib::Status walk_tree(const fs::path& root, const WalkOptions& options, const TreeVisit& visit) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return sys_fail(errno);
    if (!S_ISDIR(st.st_mode)) return sys_fail(ENOTDIR);
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return sys_fail(ec.value());
    if (options.destination)
        if (auto s = refuse_copy_into_itself(real_root, *options.destination); !s) return s;
    Walker w(options, visit, real_root);
    w.enter_root({st.st_dev, st.st_ino});
    return w.folder(root, fs::path(), 0, false);
}

namespace {

// Sums the regular files below the open folder `fd` (which it closes), each entry reached
// relative to its folder: no path is built and no lookup walks from the root again. Folders
// are told by the listing's type where the file system gives one; a folder already counted
// (a bind mount of an ancestor) is counted once.
std::uint64_t size_below(int fd, int depth, std::unordered_map<Identity, bool, IdentityHash>& seen) {
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
    if (!d) {
        ::close(fd);
        return 0;
    }
    std::uint64_t total = 0;
    while (dirent* e = ::readdir(d.get())) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (std::string_view(name).starts_with(kPartialPrefix)) continue;
        if (e->d_type == DT_LNK || e->d_type == DT_FIFO || e->d_type == DT_SOCK || e->d_type == DT_CHR ||
            e->d_type == DT_BLK)
            continue;
        if (e->d_type == DT_DIR) {
            if (depth + 1 >= kMaxWalkDepth) continue;
            int sub = ::openat(::dirfd(d.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            struct stat st {};
            if (::fstat(sub, &st) != 0 || !seen.emplace(Identity{st.st_dev, st.st_ino}, true).second) {
                ::close(sub);
                continue;
            }
            total += size_below(sub, depth + 1, seen);
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(d.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && depth + 1 < kMaxWalkDepth &&
                   seen.emplace(Identity{st.st_dev, st.st_ino}, true).second) {
            int sub = ::openat(::dirfd(d.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) total += size_below(sub, depth + 1, seen);
        }
    }
    return total;
}

}  // namespace

std::uint64_t dir_size(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return 0;
    }
    std::unordered_map<Identity, bool, IdentityHash> seen;
    seen.emplace(Identity{st.st_dev, st.st_ino}, true);
    return size_below(fd, 0, seen);
}

// ---- Delivery --------------------------------------------------------------------------------

namespace {

int write_fd(int fd, const fs::path& p, std::string_view bytes) {
    if (int e = lib::fsfault::check(Op::write, p)) return e;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int fsync_fd(int fd, const fs::path& p) {
    if (int e = lib::fsfault::check(Op::fsync, p)) return e;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Copies `length` bytes of `in` from `from`, at the same offset of `out`: the kernel's copy, or
// reads and writes where it cannot copy between these two. 0 or the errno.
int copy_range(int in, int out, off_t from, off_t length) {
    off_t in_off = from, out_off = from;
    while (length > 0) {
        ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, static_cast<std::size_t>(std::min<off_t>(length, 1 << 24)), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n == 0) return EIO;  // the file shrank under the copy
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) break;
        return errno;
    }
    std::unique_ptr<char[]> buf;
    while (length > 0) {
        if (!buf) buf.reset(new char[1 << 20]);
        ssize_t n = ::pread(in, buf.get(), static_cast<std::size_t>(std::min<off_t>(length, 1 << 20)), in_off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::pwrite(out, buf.get() + done, static_cast<std::size_t>(n - done), out_off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
            out_off += w;
        }
        in_off += n;
        length -= n;
    }
    return 0;
}

// The data ranges of a sparse file are copied and its holes are left holes, so a file of
// gigabytes that is mostly empty costs what its data costs. 1 when the file cannot be walked
// that way (the caller copies it as a stream), else 0 or the errno.
int copy_sparse(int in, int out) {
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(in, 0, SEEK_CUR) != 0) return 1;
    for (off_t pos = 0; pos < st.st_size;) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) return pos == 0 ? 1 : errno;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return errno;
        if (int e = copy_range(in, out, data, hole - data)) return e;
        pos = hole;
    }
    if (::ftruncate(out, st.st_size) != 0) return errno;
    return 0;
}

// Copies what is left of `in` into `out`, the kernel's copy first.
int copy_fd(int in, int out, const fs::path& to) {
    if (int e = lib::fsfault::check(Op::write, to)) return e;
    if (int e = copy_sparse(in, out); e != 1) return e;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) break;
        return errno;
    }
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t n = ::read(in, buf.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int e = write_fd(out, to, std::string_view(buf.get(), static_cast<std::size_t>(n)))) return e;
    }
}

}  // namespace

lib::Status deliver_file(const fs::path& dest, mode_t mode, const std::function<lib::Status(int fd)>& write,
                         const std::function<void()>& before_rename) {
    fs::path part = partial_file_path(dest);
    int fd = -1;
    if (int e = lib::fsfault::check(Op::open, part))
        errno = e;
    else
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return sys_fail(errno);
    auto abandon = [&](lib::Status s) {
        if (fd >= 0) ::close(fd);
        ::unlink(part.c_str());
        return s;
    };
    // The umask narrowed the mode at creation; the file gets exactly the one asked for.
    if (::fchmod(fd, mode) != 0) return abandon(sys_fail(errno));
    if (auto s = write(fd); !s) return abandon(s);
    if (int e = fsync_fd(fd, part)) return abandon(sys_fail(e));
    int c = ::close(fd);
    fd = -1;
    if (c != 0) return abandon(sys_fail(errno));
    if (before_rename) before_rename();
    int e = lib::fsfault::check(Op::rename, dest);
    if (e == 0 && ::rename(part.c_str(), dest.c_str()) != 0) e = errno;
    if (e) return abandon(sys_fail(e));
    if (int d = sync_dir(dest.parent_path())) return sys_fail(d);
    return {};
}

lib::Status deliver_bytes(const fs::path& dest, std::string_view bytes, mode_t mode,
                          const std::function<void()>& before_rename) {
    fs::path part_hint = dest;
    return deliver_file(
        dest, mode,
        [&](int fd) -> lib::Status {
            if (int e = write_fd(fd, part_hint, bytes)) return sys_fail(e);
            return {};
        },
        before_rename);
}

lib::Status deliver_move(const fs::path& from, const fs::path& dest, mode_t mode) {
    auto drop_from = [&](lib::Status s) {
        ::unlink(from.c_str());
        return s;
    };
    {
        // Same file system: the finished file itself becomes the destination.
        int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return drop_from(sys_fail(errno));
        int e = ::fchmod(fd, mode) != 0 ? errno : fsync_fd(fd, from);
        ::close(fd);
        if (e) return drop_from(sys_fail(e));
        e = lib::fsfault::check(Op::rename, dest);
        if (e == 0 && ::rename(from.c_str(), dest.c_str()) != 0) e = errno;
        if (e == 0) {
            if (int d = sync_dir(dest.parent_path())) return sys_fail(d);
            return {};
        }
        if (e != EXDEV) return drop_from(sys_fail(e));
    }
    return drop_from(deliver_copy(from, dest, mode));
}

lib::Status deliver_copy(const fs::path& from, const fs::path& dest, mode_t mode) {
    auto in = open_regular(from);
    if (!in) return lib::fail(in.error());
    return deliver_file(dest, mode, [&](int out) -> lib::Status {
        if (int e = copy_fd(in->fd(), out, dest)) return sys_fail(e);
        return {};
    });
}

lib::Status make_private_dir(const fs::path& folder, mode_t mode) {
    std::error_code ec;
    if (int e = lib::fsfault::check(Op::mkdir, folder)) return sys_fail(e);
    fs::create_directories(folder, ec);
    if (ec) return sys_fail(ec.value());
    // create_directories goes through the umask; an older folder may be wider. A link is left
    // as it is: what it points to is not ours to change.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return sys_fail(errno);
    if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) return sys_fail(errno);
    return {};
}

// ---- Staging folders and their owners -----------------------------------------------------------

namespace {

// The owner of a name ending in "<sep><pid>-<counter>", where <sep> is one of `seps`, or none.
std::optional<pid_t> owner_at_end(std::string_view name, std::string_view seps) {
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos || dash + 1 >= name.size() || dash == 0) return std::nullopt;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    auto sep = name.find_last_of(seps, dash - 1);
    if (sep == std::string_view::npos || sep + 1 >= dash) return std::nullopt;
    long pid = 0;
    for (std::size_t i = sep + 1; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100'000'000) return std::nullopt;
        pid = pid * 10 + (name[i] - '0');
    }
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The owner of a name partial_path made ("<prefix><name>.<pid>-<counter>"), or none for any
// other name.
std::optional<pid_t> partial_owner(std::string_view name) {
    if (!name.starts_with(kPartialPrefix)) return std::nullopt;
    return owner_at_end(name.substr(kPartialPrefix.size()), ".");
}

enum class Held { yes, no, unknown };

// Whether someone holds the lock of the regular file `file` (not following links). Taking the
// lock to find out never waits; only lock files that appear already locked are asked.
Held lock_held(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Held::unknown;
    struct stat st {};
    Held out = Held::unknown;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            out = Held::no;
        else if (errno == EWOULDBLOCK)
            out = Held::yes;
    }
    ::close(fd);
    return out;
}

}  // namespace

bool names_an_owner(std::string_view name) { return partial_owner(name).has_value(); }

bool partial_owner_ended(const fs::path& partial) {
    auto owner = partial_owner(partial.filename().native());
    return owner && owner_ended(partial, *owner);
}

bool owner_ended(const fs::path& entry, pid_t owner) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    // A file is never locked to find out: its writer may be about to lock it (a work mark, a
    // journal), and would fail to.
    if (S_ISDIR(st.st_mode)) {
        const fs::path lock = entry / std::string(kOwnerLockName);
        struct stat ls {};
        if (::lstat(lock.c_str(), &ls) == 0) return lock_held(lock) == Held::no;
    }
    return ::kill(owner, 0) != 0 && errno == ESRCH;
}

lib::Result<StagingFolder> StagingFolder::make(const fs::path& path) {
    const std::string name = path.filename().native();
    auto owner = partial_owner(name);
    if (!owner) owner = owner_at_end(name, ".-");
    if (owner != ::getpid()) return lib::fail(fmt::format("A staging folder must carry its owner: {}", name));
    std::error_code ec;
    if (int e = lib::fsfault::check(Op::mkdir, path)) return sys_fail(e);
    fs::create_directories(path, ec);
    if (ec) return sys_fail(ec.value());
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return sys_fail(errno);
    // The lock file is locked under a partial name and only then appears under its own: until
    // then the folder is told apart by its owner's process, which is this one.
    const fs::path lock = path / std::string(kOwnerLockName);
    const fs::path part = partial_file_path(lock);
    int e = lib::fsfault::check(Op::create, part);
    int lock_fd = e ? -1 : ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!e && lock_fd < 0) e = errno;
    if (!e && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // No locks on this file system: without a lock file the folder is kept for as long as a
        // process runs under the owner's number.
        ::close(lock_fd);
        ::unlink(part.c_str());
        return StagingFolder(fd, -1, path);
    }
    if (!e) e = lib::fsfault::check(Op::rename, lock);
    if (!e && ::rename(part.c_str(), lock.c_str()) != 0) e = errno;
    if (e) {
        if (lock_fd >= 0) ::close(lock_fd);
        ::unlink(part.c_str());
        ::close(fd);
        return sys_fail(e);
    }
    return StagingFolder(fd, lock_fd, path);
}

lib::Result<StagingFolder> StagingFolder::make(const PartialName& name) {
    const fs::path& path = PartialAccess::path(name);
    auto made = make(path);
    if (!made) {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    return made;
}

lib::Result<MadeFile> make_partial_file(const PartialName& name, mode_t mode) {
    const fs::path& path = PartialAccess::path(name);
    int fd = -1;
    if (int e = lib::fsfault::check(Op::create, path))
        errno = e;
    else
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return sys_fail(errno);
    return MadeFile{fd, path};
}

lib::Result<fs::path> rename_to_partial(const fs::path& from, const PartialName& name) {
    const fs::path& path = PartialAccess::path(name);
    int e = lib::fsfault::check(Op::rename, from);
    if (e == 0 && ::rename(from.c_str(), path.c_str()) != 0) e = errno;
    if (e) return sys_fail(e);
    return path;
}

lib::Result<fs::path> link_to_partial(const fs::path& from, const PartialName& name, bool link,
                                      std::optional<mode_t> copy_mode) {
    const fs::path& path = PartialAccess::path(name);
    if (link && ::link(from.c_str(), path.c_str()) == 0) return path;
    std::error_code ec;
    fs::copy_file(from, path, ec);
    if (ec) {
        const int err = ec.value();
        fs::remove(path, ec);
        return sys_fail(err);
    }
    struct stat st {};
    if (copy_mode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path.c_str(), *copy_mode);
    return path;
}

StagingFolder::~StagingFolder() {
    if (lock_fd_ >= 0) {
        // Removed while still held, so no clean-up takes the folder for ended meanwhile.
        const fs::path lock = path_ / std::string(kOwnerLockName);
        if (lib::fsfault::check(Op::unlink, lock) == 0) (void)::unlinkat(fd_, std::string(kOwnerLockName).c_str(), 0);
        ::close(lock_fd_);
    }
    if (fd_ >= 0) ::close(fd_);
}

lib::Status StagingFolder::check() const {
    // Held open, the folder keeps its inode number while removed, so a new folder under the path
    // can never look like it.
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0 || ::lstat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return lib::fail(std::string(kStagingRemoved));
    return {};
}

namespace {

void sweep(const fs::path& dir, int depth, int deepest, std::uint64_t& removed) {
    if (depth > deepest) return;
    std::vector<Listed> entries;
    {
        std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
        if (!d) return;
        while (dirent* e = ::readdir(d.get())) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            entries.push_back({e->d_name, e->d_type});
        }
    }
    for (const auto& e : entries) {
        fs::path path = dir / e.name;
        if (names_an_owner(e.name)) {
            if (partial_owner_ended(path)) {
                std::error_code ec;
                if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
            }
            continue;
        }
        if (std::string_view(e.name).starts_with(kPartialPrefix)) continue;  // an operation's own staging
        unsigned char t = e.type;
        if (t == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            t = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (t == DT_DIR && depth < deepest) sweep(path, depth + 1, deepest, removed);
    }
}

}  // namespace

std::uint64_t clear_stale_partials_below(const fs::path& root, bool below) {
    std::uint64_t removed = 0;
    sweep(root, 0, below ? kMaxWalkDepth : 0, removed);
    return removed;
}

}  // namespace paths
