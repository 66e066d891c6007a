/*
 * Checks how a lib::Registry finds a command by name, reads its arguments and turns the outcome
 * into JSON text, along with the command index, the runtime's blocking pool and the guards around
 * changing commands. Registry tests go through call(), which blocks until the reply has come, so
 * synchronous and asynchronous commands are tested alike. Several of them share the small set of
 * commands from sample_registry(); the others register their own handlers to watch one rule.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "kit/kit.hpp"
#include "lib/dispatch.hpp"

namespace {

// The text is JSON whether ok is true or not: an error comes as a quoted string, which is why
// expected messages are encoded before they are compared.
struct Answered {
    bool ok = false;
    std::string text;
};

// Runs one call and waits for its answer (async commands answer from the runtime).
std::optional<Answered> call(const lib::Registry& reg, const lib::AppHandle& app, const std::string& name,
                             std::variant<lib::Json, lib::RawBody> args) {
    // Shared with the callback because the reply may come on another thread: get() can wake this
    // function and let it return while set_value is still finishing there.
    auto p = std::make_shared<std::promise<Answered>>();
    auto f = p->get_future();
    bool found = reg.invoke(app, name, std::move(args), [p](bool ok, std::string t) {
        p->set_value({ok, std::move(t)});
    });
    // An unknown name never triggers the callback, and p is still held here, so waiting on f would
    // block forever.
    if (!found) return std::nullopt;
    return f.get();
}

lib::Registry sample_registry() {
    lib::Registry reg;
    reg.sync("cmd_list_content", [](lib::Call& c) -> lib::Answer {
        // Arguments are checked in the order the handler reads them, so a bad instanceId hides
        // whatever is wrong with folder.
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto folder = c.arg<std::string>("folder");
        if (!folder) return lib::fail(folder.error());
        return lib::Json(*id + "/" + *folder);
    });
    reg.sync("cmd_get_system_ram_mb", [](lib::Call&) -> lib::Answer { return lib::Json(42); });
    reg.sync("cmd_cancel_task", [](lib::Call&) -> lib::Answer { return lib::Json(nullptr); });
    reg.async("cmd_detect_java", [](lib::Call& c) -> lib::Answer {
        // Two layers: the outer one holds a conversion error, the inner one tells whether a value
        // was given. So 17 answers 17, a missing or null key answers "none", and -1 takes the
        // error path.
        auto n = c.opt<std::uint32_t>("major");
        if (!n) return lib::fail(n.error());
        return lib::Json(n->has_value() ? lib::Json(**n) : lib::Json("none"));
    });
    return reg;
}

}  // namespace

TEST(Dispatcher, UnknownNamesAreNotFound) {
    kit::TestApp t;
    auto reg = sample_registry();
    // Names match exactly: other case, a trailing space or a mere prefix is not found.
    // `cmd_read_log` is in the command index but not registered here.
    for (std::string name : {"CMD_LIST_CONTENT", "cmd_list_content ", "cmd_list", "", "cmd_read_log"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(reg, t.app, name, lib::Json::object()).has_value());
        EXPECT_EQ(lib::not_found_text(name), "Command " + name + " not found");
    }
}

TEST(Dispatcher, ArgumentErrorsAreWrappedAndStopAtTheFirst) {
    kit::TestApp t;
    auto reg = sample_registry();
    // The second case has two faults, a missing instanceId and a numeric folder, and reports just
    // the first. An array instead of an object reads as a missing key, not as an error of its own.
    struct Case {
        std::string args;
        std::string want;
    } cases[] = {
        {R"({})",
         "invalid args `instanceId` for command `cmd_list_content`: command cmd_list_content missing required key instanceId"},
        {R"({"folder":5})",
         "invalid args `instanceId` for command `cmd_list_content`: command cmd_list_content missing required key instanceId"},
        {R"({"instanceId":5,"folder":"mods"})",
         "invalid args `instanceId` for command `cmd_list_content`: invalid type: integer `5`, expected a string"},
        {R"({"instanceId":null,"folder":"mods"})",
         "invalid args `instanceId` for command `cmd_list_content`: invalid type: null, expected a string"},
        {R"({"instanceId":"a"})",
         "invalid args `folder` for command `cmd_list_content`: command cmd_list_content missing required key folder"},
        {R"([1,2])",
         "invalid args `instanceId` for command `cmd_list_content`: command cmd_list_content missing required key instanceId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto a = call(reg, t.app, "cmd_list_content", lib::Json::parse(c.args));
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ok);
        EXPECT_EQ(a->text, lib::compact(lib::Json(c.want)));
    }
    // The extra key x is ignored, not refused.
    auto ok = call(reg, t.app, "cmd_list_content", lib::Json::parse(R"({"instanceId":"a","folder":"mods","x":1})"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->text, "\"a/mods\"");
}

TEST(Dispatcher, BytesPayload) {
    kit::TestApp t;
    auto reg = sample_registry();
    // The payload is refused when the handler asks for an argument, not when the command is looked
    // up, so the error still names the first key.
    auto a = call(reg, t.app, "cmd_list_content", lib::RawBody{"xx"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, lib::compact(lib::Json(
                           "invalid args `instanceId` for command `cmd_list_content`: command cmd_list_content "
                           "expected a value for key instanceId but the IPC call used a bytes payload")));
    // A command without JSON arguments does not care.
    auto b = call(reg, t.app, "cmd_get_system_ram_mb", lib::RawBody{"xx"});
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->ok);
    EXPECT_EQ(b->text, "42");
}

TEST(Dispatcher, UnsignedIntegersRefuseFractionsAndNegatives) {
    kit::TestApp t;
    auto reg = sample_registry();
    // 4294967296 is 2^32, one more than a u32 can hold. 5.0 is refused although it has no
    // fractional part, because the number's JSON type counts, and the string "17" is not
    // converted.
    struct Case {
        std::string args;
        bool ok;
        std::string want;
    } cases[] = {
        {R"({"major":17})", true, "17"},
        {R"({"major":null})", true, "\"none\""},
        {R"({})", true, "\"none\""},
        {R"({"major":5.0})", false, "invalid type: floating point `5.0`, expected u32"},
        {R"({"major":-1})", false, "invalid value: integer `-1`, expected u32"},
        {R"({"major":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
        {R"({"major":"17"})", false, "invalid type: string \"17\", expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto a = call(reg, t.app, "cmd_detect_java", lib::Json::parse(c.args));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->ok, c.ok);
        if (c.ok)
            EXPECT_EQ(a->text, c.want);
        else
            EXPECT_EQ(a->text, lib::compact(lib::Json("invalid args `major` for command `cmd_detect_java`: " + c.want)));
    }
}

TEST(Dispatcher, NullResultIsJsonNull) {
    kit::TestApp t;
    auto reg = sample_registry();
    // A command with nothing to return still answers with the text null, not with an empty one.
    auto a = call(reg, t.app, "cmd_cancel_task", lib::Json::object());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "null");
}

TEST(CommandIndex, HoldsAllCommandsWithTheirKinds) {
    std::size_t sync = 0, async = 0;
    // The conditional picks which counter to raise. The totals are exact, so adding a command to
    // the index, or changing its kind, means changing the numbers below.
    for (const auto& c : lib::command_index()) (c.async ? async : sync)++;
    EXPECT_EQ(sync, 66u);
    EXPECT_EQ(async, 79u);
    ASSERT_NE(lib::find_command_info("cmd_install_datapack_from_modrinth"), nullptr);
    EXPECT_TRUE(lib::find_command_info("cmd_install_datapack_from_modrinth")->async);
    EXPECT_FALSE(lib::find_command_info("cmd_read_log")->async);
}

TEST(BlockingPool, FaultsBecomeTaskTexts) {
    kit::TestApp t;
    // An exception with a message is reported in quoted form, with the inner quotes escaped. Only
    // the start and the end of the text are compared.
    auto r = t.app.runtime().run_blocking([]() -> lib::Result<int> { throw std::runtime_error("disk \"gone\""); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("task ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" panicked with message \"disk \\\"gone\\\"\"")) << r.error();
    // An int is no std::exception and has no message, so the text stops after "panicked". The
    // plain int return type is wrapped in a result too, which leaves room for the error.
    auto q = t.app.runtime().run_blocking([]() -> int { throw 5; });
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().ends_with(" panicked")) << q.error();
    // An ordinary failure is handed on unchanged, without the "task" wording.
    auto ok = t.app.runtime().run_blocking([]() -> lib::Result<int> { return lib::fail("work error"); });
    EXPECT_EQ(ok.error(), "work error");
}

TEST(BlockingPool, JobsPostedTogetherEachGetAThread) {
    // Two long jobs posted back to back while one thread idles must not share it.
    kit::TestApp t;
    t.app.runtime().run_blocking([] {});  // leaves one idle thread behind
    std::promise<void> release;
    auto gate = release.get_future().share();
    for (int i = 0; i < 2; ++i) t.app.runtime().spawn_blocking([gate] { gate.wait(); });
    // Both jobs above hold their threads until release is set, which happens after this call. It
    // can return only if a third thread takes it; if it were queued behind either job, the test
    // would hang here.
    auto r = t.app.runtime().run_blocking([] { return 7; });
    release.set_value();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
}

// A NUL byte would cut a path short where it meets the system; path arguments refuse it, other
// texts keep it.
TEST(Dispatcher, PathArgumentsRefuseNulBytes) {
    kit::TestApp t;
    lib::Registry reg;
    reg.sync("cmd_read_image_b64", [](lib::Call& c) -> lib::Answer {
        auto dest = c.arg<std::string>("destPath");
        if (!dest) return lib::fail(dest.error());
        auto text = c.opt<std::string>("text");
        if (!text) return lib::fail(text.error());
        return lib::Json(dest->size());
    });
    reg.sync("cmd_install_datapack", [](lib::Call& c) -> lib::Answer {
        auto paths = c.arg<std::vector<std::string>>("paths");
        if (!paths) return lib::fail(paths.error());
        auto path = c.opt<std::string>("path");
        if (!path) return lib::fail(path.error());
        return lib::Json(paths->size());
    });
    // The length is given because a plain literal would end at the NUL: 7 bytes of "evil.sh", the
    // NUL and 7 bytes of ".mxpack" make 15.
    const std::string nul("evil.sh\0.mxpack", 15);
    struct Case {
        std::string cmd;
        lib::Json args;
        std::string refused_key;  // empty: accepted
    } cases[] = {
        {"cmd_read_image_b64", {{"destPath", nul}}, "destPath"},
        {"cmd_read_image_b64", {{"destPath", "ok.png"}, {"text", nul}}, ""},
        {"cmd_install_datapack", {{"paths", {"a.jar", nul}}}, "paths"},
        {"cmd_install_datapack", {{"paths", {"a.jar"}}, {"path", nul}}, "path"},
    };
    // The same bytes are refused under destPath, path and inside the paths list, yet accepted
    // under text, so the key decides and not the type.
    for (const auto& c : cases) {
        SCOPED_TRACE(lib::compact(c.args));
        auto r = call(reg, t.app, c.cmd, c.args);
        ASSERT_TRUE(r);
        if (c.refused_key.empty()) {
            EXPECT_TRUE(r->ok) << r->text;
            continue;
        }
        EXPECT_FALSE(r->ok);
        // The answer is a JSON string; decoding it first lets the checks below compare plain text.
        auto text = lib::parse_text(r->text)->get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `" + c.refused_key + "` for command `" + c.cmd + "`: invalid value"))
            << text;
        EXPECT_TRUE(text.ends_with("expected a path without NUL bytes")) << text;
    }
}

// A command registered as changing runs inside its guards, which go before its answer; a guard
// that cannot be taken answers in its place and the command never runs.
TEST(Dispatcher, ChangesAreHeldWhileTheCommandRunsAndGoBeforeItsAnswer) {
    kit::TestApp t;
    struct Log {
        std::mutex m;
        std::vector<std::string> lines;
        void add(std::string s) {
            std::lock_guard l(m);
            lines.push_back(std::move(s));
        }
    };
    // Shared by the handlers, the guard and its deleter, which may run on another thread than the
    // test; hence the mutex as well.
    auto log = std::make_shared<Log>();
    lib::Registry reg;
    // Registers the same handler body in both kinds, so the order of guard, run and answer is
    // checked for a synchronous and an asynchronous command.
    for (bool async : {false, true}) {
        auto h = [log](lib::Call& c) -> lib::Answer {
            log->add("run " + c.name());
            return lib::Json(nullptr);
        };
        if (async)
            reg.async("cmd_install_mod", h, lib::Changes::instance("instanceId"));
        else
            reg.sync("cmd_set_content_locked", h, lib::Changes::folder());
    }
    reg.sync("cmd_get_system_ram_mb", [log](lib::Call&) -> lib::Answer {
        log->add("run read");
        return lib::Json(1);
    });
    // Installed after the commands were registered, and it still applies to them. The guard runs
    // before the handler, and a failure here becomes the answer, so "busy" leaves neither a take
    // nor a run line.
    reg.guard_changes([log](const lib::Call& c, const lib::Changes& ch) -> lib::Result<std::shared_ptr<void>> {
        auto id = c.arg<std::string>("instanceId");
        if (id && *id == "busy") return lib::fail("busy");
        // instance_key is the name of the argument, not its value: the log shows "instanceId", not
        // "i". For a folder change it is empty, which leaves the trailing space in "take true ".
        log->add(fmt::format("take {} {}", ch.data_folder, ch.instance_key));
        // A shared_ptr made from nullptr with a deleter still runs that deleter when its last copy
        // goes, so "let go" marks the moment the guard is released.
        return std::shared_ptr<void>(nullptr, [log](void*) { log->add("let go"); });
    });
    auto answered = [&](const std::string& name, lib::Json args) {
        auto a = call(reg, t.app, name, std::move(args));
        // Written once call() has the reply, so a guard released after answering could log "let
        // go" below this line.
        log->add("answer " + (a ? a->text : "none"));
    };
    answered("cmd_set_content_locked", {{"instanceId", "i"}});
    answered("cmd_install_mod", {{"instanceId", "i"}});
    answered("cmd_install_mod", {{"instanceId", "busy"}});
    // Registered without Changes, so the guard is not asked and no take line appears.
    answered("cmd_get_system_ram_mb", lib::Json::object());
    EXPECT_EQ(log->lines, (std::vector<std::string>{
                              "take true ", "run cmd_set_content_locked", "let go", "answer null",
                              "take true instanceId", "run cmd_install_mod", "let go", "answer null",
                              "answer \"busy\"",
                              "run read", "answer 1"}));
}
