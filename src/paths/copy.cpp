#include "paths/copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "cancel/cancel.hpp"
#include "lib/fsfault.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

namespace fs = std::filesystem;
using lib::fsfault::Op;

constexpr std::uint64_t kHandCopyFrom = 0x1000000;  // 16 MiB: larger files go in chunks
constexpr std::size_t kChunk = 4 * 1024 * 1024;

lib::Status err(int e) { return lib::fail(os_error_text(e)); }

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

enum class Kind { file, dir, link, other };

struct Entry {
    std::string name;
    Kind kind;
    std::uint64_t size;
};

// One directory entry's kind and length, without following links. d_type spares a stat for
// folders and links; files need one for their length.
std::expected<Entry, int> read_entry(DIR* d, const dirent* e) {
    Entry out{e->d_name, Kind::other, 0};
    unsigned char t = e->d_type;
    if (t == DT_LNK) {
        out.kind = Kind::link;
        return out;
    }
    if (t == DT_DIR) {
        out.kind = Kind::dir;
        return out;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) out.kind = Kind::link;
    else if (S_ISDIR(st.st_mode)) out.kind = Kind::dir;
    else if (S_ISREG(st.st_mode)) out.kind = Kind::file;
    out.size = static_cast<std::uint64_t>(st.st_size);
    return out;
}

// Lists `folder`, calling `fn(entry)` for each entry other than "." and "..". A listing or entry
// failure ends the walk with its errno; `fn` may end it with a Status.
template <class Fn>
lib::Status list_dir(const fs::path& folder, Fn&& fn) {
    Dir d(::opendir(folder.c_str()));
    if (!d) return err(errno);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return err(errno);
            return {};
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        auto entry = read_entry(d.get(), e);
        if (!entry) return err(entry.error());
        if (auto s = fn(*entry); !s) return s;
    }
}

bool left_out(const std::vector<std::string>* names, const std::string& name) {
    if (!names) return false;
    for (const auto& n : *names)
        if (n == name) return true;
    return false;
}

lib::Status make_dirs(const fs::path& p) {
    if (int e = lib::fsfault::check(Op::mkdir, p)) return err(e);
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return err(ec.value());
    return {};
}

// Opens the source for reading and creates or truncates the destination with the source's
// permission bits, as the system copy does.
lib::Status open_pair(const fs::path& from, const fs::path& to, Fd& in, Fd& out, struct stat& st) {
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return err(errno);
    if (::fstat(in.fd, &st) != 0) return err(errno);
    if (!S_ISREG(st.st_mode)) return err(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (int e = lib::fsfault::check(Op::open, to)) return err(e);
    out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out.fd < 0) return err(errno);
    return {};
}

// Copies up to `want` bytes from in to out at their current offsets; returns the bytes copied
// (fewer only at the end of the source). Uses the kernel's in-place copy where it can and falls
// back to the buffer (allocated on first need) where the file systems do not support it.
std::expected<std::uint64_t, int> copy_bytes(int in, int out, std::uint64_t want, bool& kernel_ok,
                                             std::unique_ptr<char[]>& buffer, const fs::path& to) {
    if (int e = lib::fsfault::check(Op::write, to)) return std::unexpected(e);
    std::uint64_t done = 0;
    while (done < want) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(want - done, kChunk));
        if (kernel_ok) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, step, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EPERM) {
                    kernel_ok = false;
                    continue;
                }
                return std::unexpected(errno);
            }
            if (n == 0) break;
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        if (!buffer) buffer.reset(new char[kChunk]());
        ssize_t n = ::read(in, buffer.get(), step);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        std::size_t off = 0;
        while (off < static_cast<std::size_t>(n)) {
            ssize_t w = ::write(out, buffer.get() + off, static_cast<std::size_t>(n) - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            if (w == 0) return std::unexpected(EIO);
            off += static_cast<std::size_t>(w);
        }
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

lib::Status finish(Fd& out) {
    if (::close(out.release()) != 0) return err(errno);
    return {};
}

// The system copy of one whole file.
lib::Status copy_file(const fs::path& from, const fs::path& to, bool& kernel_ok, std::unique_ptr<char[]>& buffer) {
    if (int e = lib::fsfault::check(Op::copy, to)) return err(e);
    Fd in, out;
    struct stat st {};
    if (auto s = open_pair(from, to, in, out, st); !s) return s;
    for (;;) {
        auto n = copy_bytes(in.fd, out.fd, UINT64_MAX / 2, kernel_ok, buffer, to);
        if (!n) return err(n.error());
        if (*n < UINT64_MAX / 2) break;
    }
    return finish(out);
}

lib::Status plan_dir(TreeCopyPlan& plan, const fs::path& source, const fs::path& destination,
                     const std::vector<std::string>* leave_out) {
    plan.directories.push_back(destination);
    return list_dir(source, [&](const Entry& e) -> lib::Status {
        if (left_out(leave_out, e.name)) return {};
        // Links, pipes, sockets and devices are left out: reading a pipe would wait for ever.
        if (e.kind == Kind::link || e.kind == Kind::other) return {};
        if (e.kind == Kind::dir) return plan_dir(plan, source / e.name, destination / e.name, nullptr);
        plan.files.push_back({source / e.name, destination / e.name, e.size});
        return {};
    });
}

lib::Status copy_dir(const fs::path& source, const fs::path& destination, const std::vector<std::string>* leave_out,
                     bool& kernel_ok, std::unique_ptr<char[]>& buffer) {
    if (auto s = make_dirs(destination); !s) return s;
    return list_dir(source, [&](const Entry& e) -> lib::Status {
        if (left_out(leave_out, e.name)) return {};
        if (e.kind == Kind::link || e.kind == Kind::other) return {};
        if (e.kind == Kind::dir) return copy_dir(source / e.name, destination / e.name, nullptr, kernel_ok, buffer);
        return copy_file(source / e.name, destination / e.name, kernel_ok, buffer);
    });
}

}  // namespace

lib::Status plan_tree_copy(TreeCopyPlan& plan, const fs::path& source, const fs::path& destination,
                           const std::vector<std::string>& leave_out) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return err(errno);
    return plan_dir(plan, source, destination, leave_out.empty() ? nullptr : &leave_out);
}

lib::Status run_tree_copy(const TreeCopyPlan& plan, const CopyProgress& progress) {
    for (const auto& d : plan.directories)
        if (auto s = make_dirs(d); !s) return s;
    std::uint64_t total = 0;
    for (const auto& f : plan.files) total += f.size;

    bool kernel_ok = true;
    std::unique_ptr<char[]> buffer;
    std::uint64_t copied = 0;
    auto go_on = [&] { return !progress || progress(copied, total); };
    for (const auto& f : plan.files) {
        if (f.size >= kHandCopyFrom) {
            Fd in, out;
            struct stat st {};
            if (auto s = open_pair(f.source, f.destination, in, out, st); !s) return s;
            for (;;) {
                auto n = copy_bytes(in.fd, out.fd, kChunk, kernel_ok, buffer, f.destination);
                if (!n) return err(n.error());
                if (*n == 0) break;
                copied += *n;
                if (!go_on()) return lib::fail(cancel::kCancelled);
            }
            if (auto s = finish(out); !s) return s;
        } else {
            if (auto s = copy_file(f.source, f.destination, kernel_ok, buffer); !s) return s;
            copied += f.size;
        }
        if (!go_on()) return lib::fail(cancel::kCancelled);
    }
    return {};
}

lib::Status copy_dir_recursive(const fs::path& source, const fs::path& destination,
                               const std::vector<std::string>& leave_out) {
    bool kernel_ok = true;
    std::unique_ptr<char[]> buffer;
    return copy_dir(source, destination, leave_out.empty() ? nullptr : &leave_out, kernel_ok, buffer);
}

std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    Dir d(::opendir(folder.c_str()));
    if (!d) return 0;
    for (;;) {
        dirent* e = ::readdir(d.get());
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        auto entry = read_entry(d.get(), e);
        if (!entry || entry->kind == Kind::link) continue;
        if (entry->kind == Kind::dir) total += dir_size(folder / entry->name);
        else total += entry->size;
    }
    return total;
}

}  // namespace paths
