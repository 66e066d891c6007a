/*
 * Copies single files and folder trees, either directly or from a plan made beforehand, which lets
 * progress be told against a known total. Each file passes through open_pair, copy_bytes and
 * finish, while walk_copy lists a tree and hands its entries to a callback that records or copies
 * them. The kernel copy flag and the fallback buffer belong to the outermost call and are passed
 * down, so one refusal by a file system switches the rest of that call to read and write. A
 * failure or a cancel returns at once, and nothing here removes what was copied before it.
 */
#include "paths/copy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "cancel/cancel.hpp"
#include "paths/durable.hpp"
#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

namespace fs = std::filesystem;
using lib::fsfault::Op;

constexpr std::uint64_t kHandCopyFrom = 0x1000000;  // 16 MiB: larger files go in chunks
constexpr std::size_t kChunk = 4 * 1024 * 1024;

lib::Status err(int e) { return lib::fail(os_error_text(e)); }

// Owns one descriptor and closes it on every way out, early error returns included. Two owners
// would close the same number twice, and the second close could hit a file opened since, so
// copying is off.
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

bool left_out(const std::vector<std::string>* names, const std::string& name) {
    if (!names) return false;
    for (const auto& n : *names)
        if (n == name) return true;
    return false;
}

lib::Status make_dirs(const fs::path& p) {
    // A non-zero answer from the check is an error number, returned in place of doing the
    // operation; the other fsfault checks here work the same way.
    if (int e = lib::fsfault::check(Op::mkdir, p)) return err(e);
    std::error_code ec;
    // A folder that already exists is not an error, so a plan may name one twice and a copy may go
    // into an existing folder.
    fs::create_directories(p, ec);
    if (ec) return err(ec.value());
    return {};
}

// Opens the source for reading and creates or truncates the destination with the source's
// permission bits, as the system copy does.
lib::Status open_pair(const fs::path& from, const fs::path& to, Fd& in, Fd& out, struct stat& st) {
    auto file = open_regular(from);
    if (!file) return lib::fail(file.error());
    st.st_mode = file->mode();
    // From here on the caller's Fd closes the source, also when opening the destination fails.
    in.fd = file->release();
    if (int e = lib::fsfault::check(Op::open, to)) return err(e);
    // The mask drops the file type bits from st_mode. The mode counts only when the file is
    // created, less the umask; a file already there keeps its own bits.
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
            // Null offsets make the kernel advance the descriptors' own positions, so the read and
            // write below can take over at the right place after a switch.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, step, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // These errors are taken to mean that the kernel copy does not work for this pair
                // of files. done has not moved, so the same step is tried again through the
                // buffer.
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
        // write may take fewer bytes than offered, so the rest is offered again until the whole
        // block is out.
        while (off < static_cast<std::size_t>(n)) {
            ssize_t w = ::write(out, buffer.get() + off, static_cast<std::size_t>(n) - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            // A write of 0 would keep this loop turning without progress, so it becomes an I/O
            // error.
            if (w == 0) return std::unexpected(EIO);
            off += static_cast<std::size_t>(w);
        }
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

// The descriptor is noted while still open, then closed explicitly because close can report a late
// write error, which the destructor would drop. Releasing it first keeps the destructor from
// closing it again.
lib::Status finish(Fd& out) {
    note_unsynced(out.fd);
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
        // The huge count stands for "to the end", so a smaller result means the source is used up.
        auto n = copy_bytes(in.fd, out.fd, UINT64_MAX / 2, kernel_ok, buffer, to);
        if (!n) return err(n.error());
        if (*n < UINT64_MAX / 2) break;
    }
    return finish(out);
}

}  // namespace

namespace {

// The walk every copy makes: links, special files and partial writes left out, never into itself.
lib::Status walk_copy(const fs::path& source, const fs::path& destination, const std::vector<std::string>& leave_out,
                      const std::function<lib::Status(const TreeEntry&, const fs::path& to)>& each) {
    const auto* names = leave_out.empty() ? nullptr : &leave_out;
    return walk_tree(source, {.destination = destination}, [&](const TreeEntry& e) -> lib::Result<bool> {
        // Names are matched at the top level only: "logs" leaves out source/logs, while
        // source/mods/logs is still copied.
        if (e.depth == 0 && left_out(names, e.name)) return false;
        if (auto s = each(e, destination / e.relative); !s) return lib::fail(s.error());
        return true;
    });
}

}  // namespace

lib::Status plan_tree_copy(TreeCopyPlan& plan, const fs::path& source, const fs::path& destination,
                           const std::vector<std::string>& leave_out) {
    // Gathered apart and appended only after the whole walk succeeded, so a failure leaves the
    // caller's plan as it was. Appending also lets several trees share one plan.
    TreeCopyPlan added;
    added.directories.push_back(destination);
    auto s = walk_copy(source, destination, leave_out, [&](const TreeEntry& e, const fs::path& to) -> lib::Status {
        if (e.folder)
            added.directories.push_back(to);
        else
            added.files.push_back({e.path, to, e.size});
        return {};
    });
    if (!s) return s;
    plan.directories.insert(plan.directories.end(), added.directories.begin(), added.directories.end());
    plan.files.insert(plan.files.end(), added.files.begin(), added.files.end());
    return {};
}

lib::Status run_tree_copy(const TreeCopyPlan& plan, const CopyProgress& progress) {
    // Folders come first because open_pair creates a file but not the folders above it.
    for (const auto& d : plan.directories)
        if (auto s = make_dirs(d); !s) return s;
    std::uint64_t total = 0;
    for (const auto& f : plan.files) total += f.size;

    bool kernel_ok = true;
    std::unique_ptr<char[]> buffer;
    std::uint64_t copied = 0;
    auto go_on = [&] { return !progress || progress(copied, total); };
    for (const auto& f : plan.files) {
        // A 20 MiB file takes five chunks with a progress call after each; a sixth copy_bytes call
        // returns 0 and ends the loop. A file of exactly 16 MiB goes this way too.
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
            // Counts the size from the plan, as total does, so a small file that changed since
            // then does not set the two apart.
            copied += f.size;
        }
        if (!go_on()) return lib::fail(cancel::kCancelled);
    }
    return {};
}

lib::Status copy_one_file(const fs::path& from, const fs::path& to) {
    bool kernel_ok = true;
    std::unique_ptr<char[]> buffer;
    return copy_file(from, to, kernel_ok, buffer);
}

lib::Status copy_dir_recursive(const fs::path& source, const fs::path& destination,
                               const std::vector<std::string>& leave_out) {
    bool kernel_ok = true;
    std::unique_ptr<char[]> buffer;
    // Comes before make_dirs, so a refused copy does not leave a new folder inside the source.
    if (auto s = refuse_copy_into_itself(source, destination); !s) return s;
    if (auto s = make_dirs(destination); !s) return s;
    return walk_copy(source, destination, leave_out, [&](const TreeEntry& e, const fs::path& to) -> lib::Status {
        if (e.folder) return make_dirs(to);
        return copy_file(e.path, to, kernel_ok, buffer);
    });
}

}  // namespace paths
