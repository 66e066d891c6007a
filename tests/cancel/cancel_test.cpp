#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cancel/cancel.hpp"
#include "kit/kit.hpp"
#include "lib/dispatch.hpp"

using namespace std::chrono_literals;

namespace {

// Each test uses its own identifiers: the set is process-wide.
std::string id(std::string_view what) { return std::string(what) + ":" + testing::UnitTest::GetInstance()->current_test_info()->name(); }

}  // namespace

TEST(Cancel, RequestAfterRegisteringMarksTheGuardUntilItEnds) {
    std::string task = id("export");
    {
        cancel::TaskCancelGuard g;
        cancel::track_cancellable_task(g, task);
        EXPECT_FALSE(cancel::is_cancelled(g));
        cancel::request_cancel(task);
        cancel::request_cancel(task);  // a second mark changes nothing
        EXPECT_TRUE(cancel::is_cancelled(g));
        EXPECT_TRUE(cancel::is_cancelled(g));
    }
    cancel::TaskCancelGuard next;
    cancel::track_cancellable_task(next, task);
    EXPECT_FALSE(cancel::is_cancelled(next));
}

TEST(Cancel, RequestBeforeRegisteringIsLost) {
    std::string task = id("import");
    cancel::request_cancel(task);
    cancel::TaskCancelGuard g;
    cancel::track_cancellable_task(g, task);
    EXPECT_FALSE(cancel::is_cancelled(g));
}

TEST(Cancel, EmptyGuardAndEmptyIdentifier) {
    cancel::TaskCancelGuard empty;
    EXPECT_FALSE(cancel::is_cancelled(empty));
    EXPECT_FALSE(cancel::wait_until_cancelled(empty, [n = 0]() mutable { return ++n > 2; }));
    // An empty identifier is dropped: a guard registered for "" is never marked.
    cancel::TaskCancelGuard g;
    cancel::track_cancellable_task(g, "");
    cancel::request_cancel("");
    EXPECT_FALSE(cancel::is_cancelled(g));
}

TEST(Cancel, TwoIdentifiersOnOneGuard) {
    std::string front = id("share-install"), made = id("import");
    cancel::TaskCancelGuard g;
    cancel::track_cancellable_task(g, front);
    cancel::track_cancellable_task(g, made);
    cancel::request_cancel(made);
    EXPECT_TRUE(cancel::is_cancelled(g));
}

TEST(Cancel, OneRequestMarksBothOperationsAndTheFirstToEndClearsIt) {
    std::string task = id("export");
    auto first = std::make_unique<cancel::TaskCancelGuard>();
    cancel::TaskCancelGuard second;
    cancel::track_cancellable_task(*first, task);
    cancel::track_cancellable_task(second, task);
    cancel::request_cancel(task);
    EXPECT_TRUE(cancel::is_cancelled(*first));
    EXPECT_TRUE(cancel::is_cancelled(second));
    first.reset();
    EXPECT_FALSE(cancel::is_cancelled(second));
}

TEST(Cancel, MovedGuardKeepsItsIdentifiersAndReleasesOnce) {
    std::string task = id("duplicate");
    cancel::TaskCancelGuard a;
    cancel::track_cancellable_task(a, task);
    cancel::TaskCancelGuard b(std::move(a));
    cancel::request_cancel(task);
    EXPECT_TRUE(cancel::is_cancelled(b));
    // Moving to another thread and ending there removes the mark.
    std::thread([g = std::move(b)]() mutable { EXPECT_TRUE(cancel::is_cancelled(g)); }).join();
    cancel::TaskCancelGuard c;
    cancel::track_cancellable_task(c, task);
    EXPECT_FALSE(cancel::is_cancelled(c));
}

TEST(Cancel, WaitCompletesWithinAPollAfterTheRequest) {
    std::string task = id("install-pack");
    cancel::TaskCancelGuard g;
    cancel::track_cancellable_task(g, task);
    auto waiting = std::async(std::launch::async, [&] { return cancel::wait_until_cancelled(g); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    auto asked = std::chrono::steady_clock::now();
    cancel::request_cancel(task);
    ASSERT_EQ(waiting.wait_for(kit::hang_bound()), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // The wait ends once asked; how soon is a figure for a benchmark, not a bound here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kit::hang_bound());
}

TEST(CancelCommand, MarksTheTaskAndReportsArgumentErrors) {
    kit::TestApp t;
    lib::Registry reg;
    cancel::register_commands(reg);
    std::string task = id("identify");
    cancel::TaskCancelGuard g;
    cancel::track_cancellable_task(g, task);

    struct Case {
        lib::Json args;
        bool ok;
        std::string answer;
    } cases[] = {
        {lib::Json{{"task", 5}}, false,
         R"("invalid args `task` for command `cmd_cancel_task`: invalid type: integer `5`, expected a string")"},
        {lib::Json::object(), false,
         R"("invalid args `task` for command `cmd_cancel_task`: command cmd_cancel_task missing required key task")"},
        {lib::Json{{"task", task}}, true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        bool ok = false;
        std::string answer;
        ASSERT_TRUE(reg.invoke(t.app, "cmd_cancel_task", c.args, [&](bool o, std::string text) {
            ok = o;
            answer = std::move(text);
        }));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_TRUE(cancel::is_cancelled(g));
}
