// morvex-invoke: runs one command through the real dispatcher against the real data folders.
//   morvex-invoke CMD 'JSON-ARGS' [--wait-event NAME] [--timeout SECONDS]
//   morvex-invoke --list | --missing | --endpoints
// Prints the JSON result on stdout (or the error text, exit code 1) and every event as one JSON
// line {"event":...,"payload":...} on stderr.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/background.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "tools/core.hpp"

namespace {

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    std::string wanted;
    bool event_seen = false;
    bool answered = false;
    bool ok = false;
    std::string answer;
};

class StderrSink : public lib::EventSink {
public:
    explicit StderrSink(Waiter& w) : w_(w) {}
    lib::Status emit(std::string_view event, const lib::Json& payload) override {
        lib::Json line = lib::Json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        std::lock_guard lock(w_.m);
        std::fprintf(stderr, "%s\n", lib::compact(line).c_str());
        std::fflush(stderr);
        if (!w_.wanted.empty() && event == w_.wanted) {
            w_.event_seen = true;
            w_.cv.notify_all();
        }
        return {};
    }

private:
    Waiter& w_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: morvex-invoke CMD 'JSON-ARGS' [--wait-event NAME] [--timeout SECONDS]\n"
                 "       morvex-invoke --list | --missing | --endpoints\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();

    lib::Registry reg;
    core::register_all(reg);

    if (args[0] == "--list" || args[0] == "--missing") {
        bool want_registered = args[0] == "--list";
        for (const auto& c : lib::command_index())
            if (reg.has(c.name) == want_registered) std::printf("%.*s\n", int(c.name.size()), c.name.data());
        return 0;
    }
    if (args[0] == "--endpoints") {
        std::fputs(core::endpoints_text().c_str(), stdout);
        return 0;
    }

    std::string cmd = args[0];
    std::string json_args = "{}";
    Waiter w;
    long timeout_s = 900;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--wait-event" && i + 1 < args.size()) {
            w.wanted = args[++i];
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            timeout_s = std::stol(args[++i]);
        } else if (i == 1) {
            json_args = args[i];
        } else {
            return usage();
        }
    }
    auto parsed = lib::parse_text(json_args);
    if (!parsed) {
        std::fprintf(stderr, "morvex-invoke: arguments are not JSON: %s\n", parsed.error().c_str());
        return 2;
    }

    lib::AppHandle app(lib::platform_roots(), std::make_shared<StderrSink>(w));
    core::setup(app);

    auto reply = [&w](bool ok, std::string text) {
        std::lock_guard lock(w.m);
        w.answered = true;
        w.ok = ok;
        w.answer = std::move(text);
        w.cv.notify_all();
    };
    if (!reg.invoke(app, cmd, std::move(*parsed), reply)) {
        std::printf("%s\n", lib::not_found_text(cmd).c_str());
        return 1;
    }

    std::unique_lock lock(w.m);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool done = w.cv.wait_until(lock, deadline, [&] {
        if (!w.answered) return false;
        return !w.ok || w.wanted.empty() || w.event_seen;
    });
    if (!done) {
        std::fprintf(stderr, "morvex-invoke: timed out\n");
        std::fflush(stdout);
        std::_Exit(3);
    }
    if (w.ok) {
        std::printf("%s\n", w.answer.c_str());
    } else {
        // The error travels as a JSON string; print the plain text.
        auto text = lib::parse_text(w.answer);
        std::printf("%s\n", text && text->is_string() ? text->get<std::string>().c_str() : w.answer.c_str());
    }
    // Watchers are not joined, as in the launcher itself; what records a launch or a session is
    // given its moment.
    lib::end_process(w.ok ? 0 : 1, false);
}
