// The wrappers: argument decoding order, handle-free commands, null answers.
#include <gtest/gtest.h>

#include <future>

#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "lib/dispatch.hpp"

namespace {
// The answer arrives through a callback, so it is passed through a promise and awaited. The
// callback must run exactly once: a second set_value would throw, and with none f.get() would wait
// forever. EXPECT_TRUE does not end the call, so the wait is reached even when invoke returns
// false.
std::pair<bool, std::string> call(const lib::AppHandle& app, const std::string& name, const lib::Json& args) {
    lib::Registry reg;
    instance::register_commands(reg);
    std::promise<std::pair<bool, std::string>> p;
    auto f = p.get_future();
    EXPECT_TRUE(reg.invoke(app, name, args, [&](bool ok, std::string t) { p.set_value({ok, std::move(t)}); }));
    return f.get();
}
}  // namespace

TEST(InstanceCommands, ReportOnlyTheFirstBadArgument) {
    fixture::Env env;
    auto [ok, text] = call(env.app, "cmd_list_content", lib::Json::object());
    EXPECT_FALSE(ok);
    // Both instanceId and folder are missing here, yet the text names just instanceId. Errors are
    // JSON strings, so the expected text goes through compact to gain its quotes.
    EXPECT_EQ(text, lib::compact(lib::Json(
                        "invalid args `instanceId` for command `cmd_list_content`: command cmd_list_content missing "
                        "required key instanceId")));
    auto r = call(env.app, "cmd_list_content", {{"instanceId", "x"}, {"folder", "saves"}});
    EXPECT_EQ(r.second, "\"Invalid content folder: saves\"");
    r = call(env.app, "cmd_list_content", {{"instanceId", "x"}, {"folder", "mods"}});
    // No instance "x" was added, but an allowed folder name is enough for a successful empty list.
    EXPECT_EQ(r, std::make_pair(true, std::string("[]")));
}

TEST(InstanceCommands, NullAnswersAndCancelDuplicate) {
    fixture::Env env;
    auto id = env.add();
    fixture::touch(env.game(id) / "mods" / "a.jar");
    auto r = call(env.app, "cmd_set_content_enabled",
                  {{"instanceId", id}, {"folder", "mods"}, {"filename", "a.jar"}, {"enabled", false}});
    EXPECT_EQ(r, std::make_pair(true, std::string("null")));

    cancel::TaskCancelGuard guard;
    // The guard is tracked under "duplicate:" plus the id, the key the command has to cancel. The
    // extra instanceId holds another value, so a cancelled guard proves that the id argument was
    // the one read.
    cancel::track_cancellable_task(guard, "duplicate:" + id);
    r = call(env.app, "cmd_cancel_duplicate", {{"id", id}, {"instanceId", "ignored"}});
    EXPECT_EQ(r, std::make_pair(true, std::string("null")));
    EXPECT_TRUE(cancel::is_cancelled(guard));
    EXPECT_EQ(call(env.app, "cmd_list_screenshots", {{"instanceId", id}}), std::make_pair(true, std::string("[]")));
    EXPECT_EQ(call(env.app, "cmd_list_mod_presets", {{"instanceId", "nope"}}), std::make_pair(true, std::string("[]")));
}
