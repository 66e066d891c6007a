// Start-to-first-paint and resident memory after 10 s idle: the launcher's window (`morvex`, the
// shell with the back end and the front end's build) against a bare WebKitGTK window showing the
// same embedded page (`morvex-bare-webview`). Memory is the process plus its web and network
// processes, as RSS and as PSS (shared pages split between the processes that map them).
//
// Then the quit while a launch is being prepared (`morvex-fixture`, the same shell and back end with
// the shell's test page, its tray on a private session bus): the launch waits on a host that never
// answers, the tray's Quit is chosen, and the process must be gone within 1 s of it (a miss exits
// non-zero).
//
//   bench_shell_startup [ROUNDS]      (needs Xvfb; starts its own)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.hpp"
#include "net/net.hpp"
#include "records/records.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Steady-clock time, which on Linux counts from the same origin in every process. run_once depends
// on that when it subtracts its own start time from a time the launched program logged.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lets Xvfb choose a free display and report its number through a pipe, giving for example ":99".
// An empty result means no number arrived. The process id goes out through pid, and the caller has
// to end the server.
std::string start_xvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The pipe was made without close-on-exec, so the write end stays open in Xvfb under this
        // same descriptor number.
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1400x1000x24", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    // The parent has closed its copy of the write end, so if Xvfb exits early the read returns 0
    // and the loop stops at once instead of waiting out the 15 s.
    while (::poll(&p, 1, 15000) > 0) {
        char ch;
        if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
        num.push_back(ch);
    }
    ::close(fds[0]);
    return num.empty() ? std::string() : ":" + num;
}

// One pass over /proc maps each parent to its children, then the list is widened from root. Root
// comes first and every process precedes its own descendants, an order run_once uses when killing.
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The command name sits in parentheses and may itself contain spaces or ")", so the last
        // ")" is the reliable end. In "12 (a) b) S 7" the text after it starts with state S and
        // parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        children[ppid].push_back(pid_t(std::stol(name)));
    }
    std::vector<pid_t> out{root};
    // out grows while it is being walked, so the loop uses an index and re-reads the size;
    // push_back could invalidate an iterator.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (pid_t c : children[out[i]]) out.push_back(c);
    return out;
}

// Takes the number after the first line that starts with key: "VmRSS:   2048 kB" gives 2048. A
// file that can't be opened, such as that of a process that has just ended, counts as 0.
long field_kb(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

struct Sample {
    // Negative means no first paint has been seen yet; the polling loop and the final check in
    // run_once both test for it.
    double paint_ms = -1;
    double rss_mb = 0, pss_mb = 0;
    int processes = 0;
};

// Measures one start in a fresh home and runtime directory, so no settings or caches under them
// carry over between rounds. Gives nothing if the first paint never shows up in the probe log.
std::optional<Sample> run_once(const fs::path& exe, const std::string& display) {
    char tmpl[] = "/tmp/morvex-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::nullopt;
    fs::path dir = tmpl;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    fs::path probe = dir / "probe.log";
    // Read before the fork, so process creation and program loading count towards the first paint.
    long long t0 = now_ms();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("MORVEX_SHELL_PROBE", probe.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Endpoints are redirected to a loopback port, which keeps their requests off the outside
        // network and out of the timing. This runs after the fork and leaves the benchmark's own
        // environment alone.
        for (const auto& e : net::endpoints()) ::setenv(std::string(e.env_var).c_str(), "http://127.0.0.1:9", 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
    Sample s;
    // 3000 tries with 10 ms pauses give the window at least 30 s. The log is reopened and read
    // from the top each time, and until the program creates it there are simply no lines.
    for (int i = 0; i < 3000 && s.paint_ms < 0; ++i) {
        std::ifstream in(probe);
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"first-paint\"") != std::string::npos) {
                // The 5 skips the characters of "ms": with its quotes and colon. A logged 51200
                // with t0 at 50900 gives a paint time of 300 ms.
                auto at = line.find("\"ms\":");
                s.paint_ms = double(std::atoll(line.c_str() + at + 5) - t0);
            }
        if (s.paint_ms < 0) std::this_thread::sleep_for(10ms);
    }
    // The idle period starts once the paint has been noticed, and the process tree is listed only
    // afterwards, so helpers started in the meantime are included.
    std::this_thread::sleep_for(10s);
    auto pids = tree(pid);
    for (pid_t p : pids) {
        fs::path base = fs::path("/proc") / std::to_string(p);
        s.rss_mb += double(field_kb(base / "status", "VmRSS:")) / 1024.0;
        s.pss_mb += double(field_kb(base / "smaps_rollup", "Pss:")) / 1024.0;
    }
    s.processes = int(pids.size());
    // Reverse order kills descendants before their ancestors, with the root last. Only the root is
    // a direct child of the benchmark, so it is the only one waited for.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) ::kill(*it, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The helper processes are not waited for, so this pause gives them time to go before their
    // directory is deleted. The error code keeps a failed removal from throwing.
    std::this_thread::sleep_for(300ms);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (s.paint_ms < 0) return std::nullopt;
    return s;
}

// A host that takes every connection and never answers, so a launch stays in its preparation.
struct SilentHost {
    int fd = -1;
    int port = 0;
    // Atomic because the accepting thread raises it while quit_during_launch polls it.
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    // Only the accepting thread touches this while it runs; the destructor reads it after the
    // join, so it needs no lock.
    std::vector<int> held;
    std::thread accepter;
    // The address is bound with port 0, so the system picks a free port and getsockname reads it
    // back. If a step fails, port stays 0 and no thread starts.
    SilentHost() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        accepter = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                // The 100 ms limit lets the thread look at stop regularly; a blocking accept would
                // leave the destructor's join waiting for another connection.
                if (::poll(&p, 1, 100) <= 0) continue;
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    // The connection is kept open and never read. Closing it would show the client
                    // an end of stream, and its request would no longer be pending.
                    held.push_back(c);
                    ++taken;
                }
            }
        });
    }
    ~SilentHost() {
        // The order matters: the thread must have ended before held is walked and before the
        // descriptor it polls is closed.
        stop = true;
        if (accepter.joinable()) accepter.join();
        for (int c : held) ::close(c);
        if (fd >= 0) ::close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Reads the whole log on each call; a log that does not exist yet counts as not containing the
// text, so it can be polled from the moment of the start.
bool probe_has(const fs::path& probe, const std::string& what) {
    std::ifstream in(probe);
    std::string line;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos) return true;
    return false;
}

// Both starts in quit_during_launch share the home, runtime directory and bus, while probe_name
// gives each its own log. The caller has to wait for the returned process.
pid_t start_fixture(const fs::path& exe, const fs::path& dir, const std::string& display, const std::string& probe_name,
                    const std::vector<std::string>& args, const std::string& host, const std::string& bus) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("MORVEX_SHELL_PROBE", (dir / (probe_name + ".log")).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        for (const auto& e : net::endpoints()) ::setenv(std::string(e.env_var).c_str(), host.c_str(), 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // argv holds pointers into these strings, so all must be complete before they are
        // collected and must not change until execv. The closing null pointer marks the end of the
        // list for execv.
        std::vector<std::string> all{exe.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Limits when checks may start, not how long one takes: a slow pred can run past the limit. The
// last check after the deadline catches a condition that came true during the final sleep.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// A private session bus, where the tray publishes its menu: the quit is the tray's "Quit Morvex".
struct Bus {
    // Empty when the daemon could not be started, which quit_during_launch checks before going on.
    std::string address;
    int pid = -1;
    // With --fork the daemon detaches and the started command ends, so pclose does not wait for
    // the bus's whole life. The address is read from the first line and the process id from the
    // second.
    Bus() {
        FILE* f = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!f) return;
        char line[512];
        auto trim = [](std::string t) {
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            return t;
        };
        if (std::fgets(line, sizeof line, f)) address = trim(line);
        if (std::fgets(line, sizeof line, f)) pid = std::atoi(line);
        ::pclose(f);
    }
    ~Bus() {
        // The test matters because kill with -1 would signal every process the user may signal,
        // and with 0 the benchmark's own process group.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    // args passes through a shell, so callers must quote it for one, as with '[]' and '<0>'. A
    // non-zero exit gives nothing, which lets tray_quit skip connections that have no such menu.
    std::optional<std::string> gdbus(const std::string& args) const {
        FILE* f = ::popen(("DBUS_SESSION_BUS_ADDRESS='" + address + "' gdbus " + args + " 2>/dev/null").c_str(), "r");
        if (!f) return std::nullopt;
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        if (::pclose(f) != 0) return std::nullopt;
        return out;
    }
};

// The menu lives at "/Menu" below this path; finding the Quit entry and clicking it both build
// their object path from here.
constexpr const char* kTrayItem = "/org/ayatana/NotificationItem/dev_morvex_launcher";

// The bus name of the tray's menu and the id of its Quit entry.
std::optional<std::pair<std::string, std::string>> tray_quit(const Bus& bus) {
    auto names = bus.gdbus("call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.ListNames");
    if (!names) return std::nullopt;
    // Matches only unique connection names such as ':1.5', quotes included; well-known names are
    // passed over, as their owners are listed under a unique name too.
    std::regex unique("':[0-9]+\\.[0-9]+'");
    for (std::sregex_iterator it(names->begin(), names->end(), unique), end; it != end; ++it) {
        std::string name = it->str().substr(1, it->str().size() - 2);
        // Asks for the layout from the root entry 0, with -1 for unlimited depth and an empty list
        // for all properties. The "--" keeps gdbus from taking -1 as an option.
        auto layout = bus.gdbus("call --session --dest " + name + " --object-path " + kTrayItem +
                                "/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
        std::smatch m;
        // [^}]* keeps the label inside the same entry's properties as the captured id: "(7,
        // {'label': <'Quit Morvex'>" yields "7". The id stays text because it is only pasted into
        // the click command.
        if (layout && std::regex_search(*layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'Quit Morvex'>")))
            return std::pair{name, m[1].str()};
    }
    return std::nullopt;
}

// Milliseconds from the tray's Quit to the process's end, with a launch being prepared.
std::optional<double> quit_during_launch(const fs::path& exe, const std::string& display) {
    char tmpl[] = "/tmp/morvex-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::nullopt;
    fs::path dir = tmpl;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    // Declared ahead of the bus and the processes, so it keeps connections pending through the
    // whole measurement and closes them when the function returns.
    SilentHost host;
    records::Instance inst;
    inst.id = "quit-launch";
    inst.name = "Quit Launch";
    inst.minecraftVersion = "1.20.1";
    inst.createdAt = lib::DateTime::now();
    records::LaunchOptions opts;
    opts.instance = inst;
    opts.auth = {"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
    // The prefix and the JSON form one argument. It goes to execv directly, not through a shell,
    // so its quotes and braces need no escaping.
    const std::string launch = "__launch__" + lib::compact(lib::Json{{"opts", lib::write(opts)}});
    std::optional<double> took;
    Bus bus;
    if (bus.address.empty()) {
        std::fprintf(stderr, "quit during a launch: no dbus-daemon for the tray\n");
        return std::nullopt;
    }
    pid_t app = start_fixture(exe, dir, display, "app", {}, host.url(), bus.address);
    // waitpid gives 0 while the process runs. The call that first sees the end also reaps it, and
    // later calls give -1, so this stays false and the cleanup below does not signal a process id
    // that is no longer ours.
    auto alive = [&] { return ::waitpid(app, nullptr, WNOHANG) == 0; };
    // Holds the message for the step now being waited on and moves forward with each success, so a
    // failure names the step that stalled.
    const char* stage = "the window never said it was ready";
    std::optional<std::pair<std::string, std::string>> quit;
    // The predicate also stores the menu's bus name and entry id in quit. The tray is queried only
    // once the log has "ready", and again on each try, as its menu may appear later than that
    // line.
    if (wait_until([&] { return probe_has(dir / "app.log", "\"ready\"") && bool(quit = tray_quit(bus)); }, 20s)) {
        stage = "the launch never asked the host";
        // This second process only delivers the launch request and is waited for until it ends;
        // the one being timed is still app.
        pid_t l = start_fixture(exe, dir, display, "launch", {"--launch", launch}, host.url(), bus.address);
        ::waitpid(l, nullptr, 0);
        if (wait_until([&] { return host.taken > 0; }, 20s)) {
            stage = "the program did not end within 10 s of the tray's Quit";
            // Taken before the click is sent, so the result includes starting the gdbus client and
            // waiting for its reply, plus up to about 5 ms of polling.
            auto asked = std::chrono::steady_clock::now();
            (void)bus.gdbus("call --session --dest " + quit->first + " --object-path " + kTrayItem +
                            "/Menu --method com.canonical.dbusmenu.Event " + quit->second + " clicked '<0>' 0");
            if (wait_until([&] { return !alive(); }, 10s))
                took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        }
    }
    if (!took) std::fprintf(stderr, "quit during a launch: %s\n", stage);
    if (alive()) {
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return took;
}

// Sorts its own copy. An even count gives the upper of the two middle values, so 1, 2, 3, 4 yields
// 3; an empty list yields 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // The programs are looked up beside this executable, so the current directory does not matter.
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path shell = here / "morvex", bare = here / "morvex-bare-webview";
    pid_t xpid = -1;
    std::string display = start_xvfb(xpid);
    if (display.empty()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    std::map<std::string, std::vector<Sample>> got;
    // Shell and bare take turns within a round, so a slow change in the machine's load falls on
    // both. A start without a paint is left out of the medians.
    for (int r = 0; r < rounds; ++r)
        for (const auto& [name, exe] : {std::pair{std::string("shell"), shell}, std::pair{std::string("bare"), bare}}) {
            auto s = run_once(exe, display);
            if (!s) {
                std::fprintf(stderr, "%s: no first paint\n", name.c_str());
                continue;
            }
            std::printf("%-5s round %d: first paint %6.0f ms, RSS %6.1f MB, PSS %6.1f MB (%d processes)\n",
                        name.c_str(), r + 1, s->paint_ms, s->rss_mb, s->pss_mb, s->processes);
            std::fflush(stdout);
            got[name].push_back(*s);
        }
    std::vector<double> quits;
    for (int r = 0; r < rounds; ++r) {
        auto q = quit_during_launch(here / "morvex-fixture", display);
        if (!q) {
            // A failed quit enters as 10 s instead of being dropped, so it weighs against the
            // target: with 200, 300 and 10000 the median is 300, but a second failure makes it
            // 10000.
            quits.push_back(10000);
            continue;
        }
        std::printf("quit  round %d: process gone %6.0f ms after the tray's Quit, a launch being prepared\n", r + 1, *q);
        std::fflush(stdout);
        quits.push_back(*q);
    }
    ::kill(xpid, SIGTERM);
    // The member pointer picks which Sample field to collect. A program with no samples gets an
    // empty list and so 0, which is why the ratios below test the divisor first.
    auto med = [&](const std::string& n, double Sample::*f) {
        std::vector<double> v;
        for (auto& s : got[n]) v.push_back(s.*f);
        return median(v);
    };
    double sp = med("shell", &Sample::paint_ms), bp = med("bare", &Sample::paint_ms);
    double sr = med("shell", &Sample::rss_mb), br = med("bare", &Sample::rss_mb);
    double ss = med("shell", &Sample::pss_mb), bs = med("bare", &Sample::pss_mb);
    std::printf("\nmedian of %d rounds      shell      bare     ratio\n", rounds);
    std::printf("first paint (ms)     %9.0f %9.0f %9.2f\n", sp, bp, bp > 0 ? sp / bp : 0);
    std::printf("RSS after 10 s (MB)  %9.1f %9.1f %9.2f\n", sr, br, br > 0 ? sr / br : 0);
    std::printf("PSS after 10 s (MB)  %9.1f %9.1f %9.2f\n", ss, bs, bs > 0 ? ss / bs : 0);
    const double quit_ms = median(quits), quit_target = 1000;
    std::printf("quit during a launch (ms) %4.0f    target %.0f   %s\n", quit_ms, quit_target,
                quit_ms <= quit_target ? "ok" : "MISS");
    // Only the quit median decides the status here; paint and memory figures are printed for
    // comparison and have no limit.
    return quit_ms <= quit_target ? 0 : 1;
}
