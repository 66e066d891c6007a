// Revealing a path in the desktop's file manager. The process start lives here rather than in the
// platform layer because that layer builds on this area; it is the one place paths starts a
// program, with a fixed program name and the path as one argument (no shell involved).
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/child_env.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

std::string file_uri(const fs::path& p) {
    std::string out = "file://";
    for (unsigned char c : p.native()) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '_' || c == '.' || c == '~';
        out += keep ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

// Starts `argv` (found on PATH); returns its pid or the errno of the failed start.
std::expected<pid_t, int> start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), lib::child_environment().data());
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reaps a started program in the background so it leaves no zombie; never waited for by the caller.
void reap(pid_t pid, std::function<void(int)> then = {}) {
    std::thread([pid, then = std::move(then)] {
        int code = wait_exit(pid);
        if (then) then(code);
    }).detach();
}

}  // namespace

lib::Status reveal_in_explorer(const fs::path& path, bool select) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    if (!select) {
        auto pid = start({"xdg-open", abs.string()});
        if (!pid) return lib::fail(os_error_text(pid.error()));
        reap(*pid);
        return {};
    }
    // File managers that implement the FileManager1 interface select the file; without one the
    // containing folder opens instead.
    fs::path parent = abs.parent_path();
    auto open_parent = [parent]() -> lib::Status {
        auto pid = start({"xdg-open", parent.string()});
        if (!pid) return lib::fail(os_error_text(pid.error()));
        reap(*pid);
        return {};
    };
    auto pid = start({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                      "--type=method_call", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(abs), "string:"});
    if (!pid) return open_parent();
    reap(*pid, [open_parent](int code) {
        if (code != 0) (void)open_parent();
    });
    return {};
}

}  // namespace paths
