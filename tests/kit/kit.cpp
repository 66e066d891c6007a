/*
 * Gives the suites their surroundings: temporary folders, recorded events, a local HTTP server, a
 * small disk, changed environment variables and runs of the real program in a child process. Most
 * of these are objects that set something up in the constructor or `start()` and undo it in the
 * destructor, so a test that returns early still cleans up. Events and server run across threads,
 * while `invoke` gathers a child's output, time and exit code into one result that `events()` and
 * `kill_point` then read.
 */
#include "kit/kit.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kit {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        // The counter separates folders within a process, the pid those of parallel processes, and
        // the random part those left behind by an earlier process with the same pid.
        auto name = "morvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                    std::to_string(rd() % 100000);
        path_ = fs::temp_directory_path() / name;
        std::error_code ec;
        // This is false for a folder that already exists, so the loop moves on to another name.
        // Only a folder created here is accepted, because the destructor deletes it with
        // everything in it.
        if (fs::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

lib::Status EventRecorder::emit(std::string_view event, const lib::Json& payload) {
    std::lock_guard lock(m_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
    return {};
}

std::vector<EventRecorder::Event> EventRecorder::events() const {
    std::lock_guard lock(m_);
    // Callers get a copy, which they can walk without the lock while other threads go on emitting.
    return events_;
}

std::vector<EventRecorder::Event> EventRecorder::named(std::string_view name) const {
    std::lock_guard lock(m_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

bool EventRecorder::wait_for(std::string_view name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    // The predicate looks through everything recorded so far, so an event that came before the
    // call returns true at once.
    return cv_.wait_for(lock, timeout, [&] {
        for (const auto& e : events_)
            if (e.name == name) return true;
        return false;
    });
}

namespace {
lib::Roots roots_under(const fs::path& home) {
    lib::Roots r;
    r.home = home;
    r.app_data = home / ".local" / "share" / std::string(lib::kIdentifier);
    fs::create_directories(r.app_data);
    return r;
}
}  // namespace

// Members are initialised in the order they are declared, so `dir` and `events` exist by the time
// `app` is built from them.
TestApp::TestApp() : app(roots_under(dir.path() / "home"), events) {}

bool refuse_post_without_json_type(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") return false;
    auto type = req.get_header_value("Content-Type");
    // Only the part before ";" counts: "application/json; charset=utf-8" passes, while a missing
    // header reads as empty and is refused.
    if (type.substr(0, type.find(';')) == "application/json") return false;
    res.status = 400;
    res.set_content(R"({"error":"invalid_input","description":"Content type error"})", "application/json");
    return true;
}

FakeServer::~FakeServer() {
    // Stopping makes the listening call return, without which the join would wait forever. A
    // server that was never started has no thread to join.
    server.stop();
    if (thread_.joinable()) thread_.join();
}

void FakeServer::start() {
    // A worker per connection of a full batch of downloads; with fewer, connections kept alive
    // but idle would hold every worker while the batch's other requests wait.
    server.new_task_queue = [] { return new httplib::ThreadPool(96); };
    // Binding here rather than on the thread means that `port_` is set, and a failure thrown to
    // the caller, before anything listens.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server could not bind");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string FakeServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

SmallDisk::SmallDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
}

SmallDisk::~SmallDisk() {
    // A detaching unmount works even while a file on the disk is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before the variable changes, as the pointer may not outlive that. An
    // unset variable leaves `old_` empty and is unset again later, whereas one set to "" gets ""
    // back.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::vector<lib::Json> InvokeResult::events() const {
    std::vector<lib::Json> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // Other output on stderr is skipped. Parsing does not throw, so an event line cut short by
        // a kill is dropped rather than failing the call.
        if (line.rfind("{\"event\":", 0) != 0) continue;
        auto j = lib::Json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}

namespace {
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        // Zero means that every write end is closed, so the read lasts until the child, and
        // whatever inherited its stream, is done.
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}
}  // namespace

InvokeResult invoke(const fs::path& home, const std::string& cmd, const std::string& json_args,
                    const std::vector<std::string>& extra_args,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    std::optional<std::chrono::milliseconds> kill_after) {
    fs::create_directories(home);
    // Everything the child needs is built before the fork: other threads may hold the allocator's
    // locks at that moment, and the child may then only call what is safe after fork.
    std::vector<std::string> args{MORVEX_INVOKE, cmd, json_args};
    for (const auto& a : extra_args) args.push_back(a);
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must be complete by now;
    // growing it later would move them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Later assignments win: inherited variables, then HOME, then the caller's `env`, which can
    // thus override HOME or bring back an erased XDG folder. The map also keeps one line per name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    vars["HOME"] = home.string();
    for (const char* gone : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) vars.erase(gone);
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : vars) env_lines.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& l : env_lines) envp.push_back(l.data());
    envp.push_back(nullptr);
    // Close-on-exec, so the children of other threads' calls never hold these pipes open.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto started = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execve(MORVEX_INVOKE, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    InvokeResult r;
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    std::thread watchdog;
    if (kill_after)
        watchdog = std::thread([&] {
            std::unique_lock lock(done_m);
            // The wait gives false only when the time is up and `done` is still unset, so a child
            // that ended in time is not signalled.
            if (!done_cv.wait_for(lock, *kill_after, [&] { return done; })) ::kill(pid, SIGKILL);
        });
    // Read stderr on a thread so neither pipe can fill up and stall the child.
    std::thread t([&] { r.err = drain(err_pipe[0]); });
    r.out = drain(out_pipe[0]);
    t.join();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The child ends but is not reaped until the watchdog is gone: its pid, free once reaped, may
    // be another process's at once (pid numbers wrap quickly in a full run).
    siginfo_t ended {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        // Setting the flag under the lock keeps the watchdog from checking it, missing the
        // notification and sleeping out its full time.
        std::lock_guard lock(done_m);
        done = true;
    }
    done_cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    r.max_rss_kb = usage.ru_maxrss;
    // A child killed by SIGKILL gives 128 + 9 = 137; one whose `execve` failed gives 127.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kit

namespace kit {

std::string kill_point(const InvokeResult& r) {
    std::string_view err = r.err;
    for (std::string_view mark : {"[fsfault] killed", "[preload] killed"}) {
        // Searching from the end finds the last report. The marks are tried in order, so a
        // "[fsfault]" line wins when both are present.
        auto at = err.rfind(mark);
        if (at == std::string_view::npos) continue;
        auto end = err.find('\n', at);
        return std::string(err.substr(at, end == std::string_view::npos ? err.npos : end - at));
    }
    return "no kill point was reported";
}

std::string listing(const fs::path& root, std::size_t limit) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        // A link to a folder gets no slash, and the iterator does not descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        lines.push_back(std::move(rel));
    }
    // Directory order is unspecified, so sorting before the cut makes the same tree give the same
    // text. With 205 entries and a limit of 200, the first 200 are followed by "... 5 more".
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i) out += lines[i] + "\n";
    if (lines.size() > limit) out += "... " + std::to_string(lines.size() - limit) + " more\n";
    return out;
}

}  // namespace kit
