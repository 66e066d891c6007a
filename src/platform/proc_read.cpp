// Reading other processes from /proc, and signalling one only while it is still the one meant.
#include <atomic>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "lib/lasting.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Files of /proc show a size of 0 and are made up as they are read: each read is held to a
// length well past what the system writes there.
constexpr std::uint64_t kProcStatBytes = 64u << 10;
constexpr std::uint64_t kEnvironBytes = 4u << 20;

}  // namespace

std::optional<ProcStat> read_proc_stat(int pid) {
    if (pid <= 0) return std::nullopt;
    // Plain reads: a process reaped between the open and the read fails the read (ESRCH), which
    // a stream buffer turns into an exception.
    auto all = paths::read_head("/proc/" + std::to_string(pid) + "/stat", kProcStatBytes);
    if (!all) return std::nullopt;
    // The command name sits in parentheses and may hold spaces; fields follow its last ")".
    auto close = all->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(all->substr(close + 1));
    std::string field;
    ProcStat st;
    // Field 3 is the state, 5 the process group; the start time is field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
        if (i == 3 && field == "Z") return std::nullopt;  // already ended, not yet reaped
        try {
            if (i == 5) st.pgrp = std::stoi(field);
            if (i == 22) st.start_time = std::stoull(field);
        } catch (...) {
            return std::nullopt;
        }
    }
    return st;
}

namespace {
std::atomic<std::uint64_t> g_walks{0};
}  // namespace

std::uint64_t process_walks() { return g_walks.load(); }

std::vector<int> process_group_members(int pgid, std::uint64_t since) {
    std::vector<int> out;
    if (pgid <= 0) return out;
    ++g_walks;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = 0;
        try {
            pid = std::stoi(name);
        } catch (...) {
            continue;
        }
        auto st = read_proc_stat(pid);
        if (st && st->pgrp == pgid && st->start_time >= since) out.push_back(pid);
    }
    return out;
}

bool environment_holds(int pid, std::string_view entry) {
    if (pid <= 0 || entry.empty()) return false;
    auto all = paths::read_head("/proc/" + std::to_string(pid) + "/environ", kEnvironBytes);
    if (!all) return false;
    std::string_view rest(*all);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        if (rest.substr(0, end) == entry) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

bool runs_java(int pid) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    std::string name = exe.filename().string();
    // A replaced binary shows " (deleted)".
    if (auto sp = name.find(' '); sp != std::string::npos) name.resize(sp);
    return name == "java" || name == "javaw";
}

const std::string& boot_id() {
    // Fixed for the life of the process, as for the whole boot.
    // Never destroyed: the watchers of a game that outlive main ask it while the process ends.
    static const lib::Lasting<std::string> id([] {
        auto text = paths::read_head("/proc/sys/kernel/random/boot_id", 256);
        if (!text) return std::string();
        std::string s = *text;
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }());
    return *id;
}

lib::Result<bool> signal_if(int pid, int sig, const std::function<bool()>& still) {
    if (pid <= 0) return false;
    // Pinned first, checked next: a number reused after the check is not the pinned process,
    // whose signal then fails as for one that has ended.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return false;
        if (errno != ENOSYS) return lib::fail(paths::os_error_text(errno));
        // A kernel without pidfds: checked and signalled as close together as it allows.
        if (!still()) return false;
        if (::kill(pid, sig) == 0) return true;
        if (errno == ESRCH) return false;
        return lib::fail(paths::os_error_text(errno));
    }
    bool sent = false;
    int err = 0;
    if (still()) {
        if (::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0)
            sent = true;
        else if (errno != ESRCH)
            err = errno;
    }
    ::close(fd);
    if (err != 0) return lib::fail(paths::os_error_text(err));
    return sent;
}

}  // namespace platform
