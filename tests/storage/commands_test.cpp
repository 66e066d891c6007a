/*
 * Runs the storage commands by name with JSON text, as a caller of the registry would, and checks
 * the success flag together with the start of the reply. A helper registers the commands, invokes
 * one and blocks until its callback has answered. The table of cases shares one environment, so
 * the accepted moves in it must all resolve to the default folder.
 */
#include <gtest/gtest.h>

#include <future>

#include "fixture.hpp"
#include "lib/dispatch.hpp"
#include "storage/storage.hpp"

namespace {

struct Answer {
    bool ok;
    std::string json;
};

Answer call(const lib::AppHandle& app, const std::string& name, const std::string& args) {
    lib::Registry reg;
    storage::register_commands(reg);
    // The callback keeps its own reference to the promise, so it stays alive until the reply is
    // set, on whichever thread that happens.
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    EXPECT_TRUE(reg.invoke(app, name, lib::Json::parse(args), [done](bool ok, std::string text) {
        done->set_value({ok, std::move(text)});
    }));
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return fut.get();
}

}  // namespace

TEST(StorageCommands, DecodeTheirArguments) {
    fixture::Env e;
    struct Case {
        std::string name, args;
        bool ok;
        std::string want_prefix;
    } cases[] = {
        {"cmd_cleanup_storage", "{}", false, "\"invalid args `dryRun` for command `cmd_cleanup_storage`: "},
        {"cmd_cleanup_storage", R"({"dryRun":"yes"})", false,
         "\"invalid args `dryRun` for command `cmd_cleanup_storage`: invalid type: string \\\"yes\\\""},
        {"cmd_cleanup_storage", R"({"dryRun":true})", true, R"({"bytes":0,"files":0})"},
        {"cmd_set_data_dir", R"({"path":7})", false, "\"invalid args `path` for command `cmd_set_data_dir`: "},
        {"cmd_set_data_dir", R"({"path":"relative/dir"})", false, "\"Choose a full folder path.\""},
        {"cmd_set_data_dir", "{}", true, lib::compact(e.app_data().string())},
        {"cmd_set_data_dir", R"({"path":null})", true, lib::compact(e.app_data().string())},
        {"cmd_get_storage_info", "{}", true, "{\"dataDir\":" + lib::compact(e.app_data().string())},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        auto a = call(e.app, c.name, c.args);
        EXPECT_EQ(a.ok, c.ok) << a.json;
        // Searching backwards from position 0 can match only at the start, so a case may leave out
        // the rest of a reply.
        EXPECT_EQ(a.json.rfind(c.want_prefix, 0), 0u) << a.json;
    }
}
