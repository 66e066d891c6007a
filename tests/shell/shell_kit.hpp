#pragma once
// Running the real desktop program under a private X server: start Xvfb, launch `morvex` or
// `morvex-fixture` with its own home, runtime folder and probe file, read what the probe saw.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit.hpp"
#include "lib/json.hpp"
#include "net/net.hpp"

namespace shellkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path program(std::string_view name) { return fs::path(MORVEX_INVOKE).parent_path() / std::string(name); }

// One X server for the whole test binary. It ends with the binary: a suite ends without running
// static destructors, and the servers (each with the session bus the toolkit starts on it) stayed.
class Xvfb {
public:
    static Xvfb& get() {
        static Xvfb x;
        return x;
    }
    const std::string& display() const { return display_; }
    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    Xvfb() {
        // Xvfb picks a free display itself and writes its number to the pipe, so parallel suites
        // never share a screen.
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            // the signal follows the thread that forked: the suites start the server from their main thread
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1400x1000x24",
                     nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string num;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 15000) > 0) {
            char ch;
            if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
            num.push_back(ch);
        }
        ::close(fds[0]);
        if (num.empty()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
        display_ = ":" + num;
    }
    pid_t pid_ = -1;
    std::string display_;
};

// A temporary user: home, runtime folder, and a fake `xdg-open` that records what it was given.
struct User {
    kit::TempDir dir;
    User() {
        fs::create_directories(home());
        fs::create_directories(run());
        ::chmod(run().c_str(), 0700);
        fs::create_directories(dir / "bin");
        kit::write_file(dir / "bin" / "xdg-open",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened().string() + "'; done\n");
        ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
    }
    fs::path home() const { return dir / "home"; }
    fs::path run() const { return dir / "run"; }
    fs::path opened() const { return dir / "opened.txt"; }
    fs::path app_data() const { return home() / ".local/share/dev.morvex.launcher"; }
};

struct ProbeLine {
    std::string probe;
    long long ms = 0;
    lib::Json data;
};

class Proc {
public:
    Proc(const User& user, fs::path exe, std::vector<std::string> args, std::string probe_name,
         std::optional<fs::path> cwd = std::nullopt, std::vector<std::pair<std::string, std::string>> env = {})
        : probe_(user.dir / (probe_name + ".log")), out_(user.dir / (probe_name + ".out")) {
        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (cwd) (void)!::chdir(cwd->c_str());
            ::setenv("HOME", user.home().c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", user.run().c_str(), 1);
            ::setenv("DISPLAY", Xvfb::get().display().c_str(), 1);
            ::setenv("MORVEX_SHELL_PROBE", probe_.c_str(), 1);
            std::string path = (user.dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_CACHE_HOME");
            // No bus unless the test brings one: with none GLib would start one on the display.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (user.run() / "no-bus").string()).c_str(), 1);
            // Nothing reaches outside the machine: every service points at a closed local port.
            for (const auto& e : net::endpoints()) ::setenv(std::string(e.env_var).c_str(), "http://127.0.0.1:9", 1);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            std::string exe_s = exe.string();
            argv.push_back(exe_s.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe_s.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Proc() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit code, or none when the process still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_code_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        return exit_code_;
    }
    bool alive() { return !wait_exit(0ms); }

    std::vector<ProbeLine> lines() const {
        std::vector<ProbeLine> out;
        std::ifstream in(probe_);
        std::string l;
        while (std::getline(in, l)) {
            auto j = lib::parse_text(l);
            if (!j || !j->is_object()) continue;
            out.push_back({j->value("probe", std::string()), j->value("ms", 0LL), j->value("data", lib::Json(nullptr))});
        }
        return out;
    }
    // The page's own reports, in order.
    std::vector<lib::Json> reports() const {
        std::vector<lib::Json> out;
        for (auto& l : lines())
            if (l.probe == "report") out.push_back(l.data);
        return out;
    }
    std::optional<lib::Json> report_with(std::string_view key) const {
        for (auto& r : reports())
            if (r.is_object() && r.contains(std::string(key))) return r;
        return std::nullopt;
    }
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(30ms);
        }
        return pred();
    }
    bool wait_probe(std::string_view what, std::chrono::milliseconds limit = 20s) {
        return wait_for([&] {
            for (auto& l : lines())
                if (l.probe == what) return true;
            return false;
        }, limit);
    }
    bool wait_report(std::string_view key, std::chrono::milliseconds limit = 20s) {
        return wait_for([&] { return bool(report_with(key)); }, limit);
    }
    std::string output() const { return kit::read_file(out_); }
    std::chrono::steady_clock::time_point started() const { return start_; }

private:
    fs::path probe_, out_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::chrono::steady_clock::time_point start_;
};

// A private D-Bus session bus, where the tray icon publishes itself and its menu.
class SessionBus {
public:
    SessionBus() {
        FILE* f = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!f) return;
        char line[512];
        if (std::fgets(line, sizeof line, f)) address_ = trim(line);
        if (std::fgets(line, sizeof line, f)) pid_ = std::atoi(line);
        ::pclose(f);
    }
    ~SessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    bool ok() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }
    // Runs gdbus against this bus; answers its output, or none when it failed.
    std::optional<std::string> gdbus(const std::string& args) const {
        std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus " + args + " 2>/dev/null";
        FILE* f = ::popen(cmd.c_str(), "r");
        if (!f) return std::nullopt;
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        int rc = ::pclose(f);
        if (rc != 0) return std::nullopt;
        return out;
    }

private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        return s;
    }
    std::string address_;
    int pid_ = -1;
};

// The RGB pixels of the screen's top-left w x h area.
inline std::vector<unsigned char> screenshot(const fs::path& dir, int w, int h) {
    auto png = dir / "shot.png";
    auto raw = dir / "shot.rgb";
    std::string disp = Xvfb::get().display();
    std::string cmd = "import -display " + disp + " -window root '" + png.string() + "' && convert '" + png.string() +
                      "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+0+0 -depth 8 'rgb:" + raw.string() +
                      "'";
    if (std::system(cmd.c_str()) != 0) return {};
    auto bytes = kit::read_file(raw);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Share of pixels for which `pred(r, g, b)` holds.
inline double share_of(const std::vector<unsigned char>& rgb, const std::function<bool(int, int, int)>& pred) {
    if (rgb.size() < 3) return 0;
    std::size_t n = 0, hit = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3, ++n)
        if (pred(rgb[i], rgb[i + 1], rgb[i + 2])) ++hit;
    return double(hit) / double(n);
}

}  // namespace shellkit
