// Several morvex-invoke processes changing the same shared documents at once: every change a
// process reported as done must be in the document afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "kit/kit.hpp"

namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::string>> kEnv = {{"MORVEX_SECRET_BACKEND", "file"}};

fs::path data_of(const fs::path& home) { return home / ".local" / "share" / "dev.morvex.launcher"; }

lib::Json read_json(const fs::path& p) {
    auto v = lib::parse_text(kit::read_file(p));
    return v ? *v : lib::Json();
}

struct Kind {
    const char* what;
    const char* cmd;
    // The arguments of the n-th change, given the instance made for the run.
    std::function<lib::Json(const std::string& instance, int n)> args;
    // What identifies an acknowledged change in the command's answer.
    std::function<std::string(const lib::Json& answer, int n)> key;
    // Everything the document on disk holds, by the same identification.
    std::function<std::set<std::string>(const fs::path& data, const std::string& instance)> stored;
};

}  // namespace

TEST(SharedDocuments, ParallelProcessesLoseNoAcknowledgedChange) {
    const Kind kinds[] = {
        {"instances", "cmd_create_instance",
         [](const std::string&, int n) {
             return lib::Json{{"req", {{"name", "I" + std::to_string(n)}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}};
         },
         [](const lib::Json& a, int) { return a.value("id", std::string()); },
         [](const fs::path& data, const std::string&) {
             std::set<std::string> out;
             auto doc = read_json(data / "launcher_profiles.json");
             for (const auto& [id, p] : doc["profiles"].items()) out.insert(id);
             return out;
         }},
        {"mod presets", "cmd_save_mod_preset",
         [](const std::string& inst, int n) { return lib::Json{{"instanceId", inst}, {"name", "P" + std::to_string(n)}}; },
         [](const lib::Json&, int n) { return "P" + std::to_string(n); },
         [](const fs::path& data, const std::string& inst) {
             std::set<std::string> out;
             auto doc = read_json(data / "instances" / inst / "mod-presets.json");
             for (const auto& p : doc) out.insert(p.value("name", std::string()));
             return out;
         }},
        {"saved skins", "cmd_save_skin",
         [](const std::string&, int n) {
             return lib::Json{{"name", "S" + std::to_string(n)}, {"slim", false}, {"skinDataB64", "AAAA"}, {"capeId", nullptr}};
         },
         [](const lib::Json& a, int) { return a.value("id", std::string()); },
         [](const fs::path& data, const std::string&) {
             std::set<std::string> out;
             for (const auto& s : read_json(data / "skins.json")) out.insert(s.value("id", std::string()));
             return out;
         }},
    };
    constexpr int kRounds = 20, kParallel = 8;
    for (const auto& kind : kinds) {
        kit::TempDir home;
        auto made = kit::invoke(home.path(), "cmd_create_instance",
                                R"({"req":{"name":"Base","minecraftVersion":"1.20.1","loader":"vanilla"}})", {}, kEnv);
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        const std::string instance = lib::parse_text(made.out)->value("id", std::string());

        std::set<std::string> acknowledged;
        int failed = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<kit::InvokeResult> results(kParallel);
            std::vector<std::thread> threads;
            for (int p = 0; p < kParallel; ++p)
                threads.emplace_back([&, p] {
                    results[p] = kit::invoke(home.path(), kind.cmd,
                                             lib::compact(kind.args(instance, round * kParallel + p)), {}, kEnv);
                });
            for (auto& t : threads) t.join();
            for (int p = 0; p < kParallel; ++p) {
                if (results[p].exit_code != 0) {
                    ++failed;
                    ADD_FAILURE() << kind.what << ": " << results[p].out << results[p].err;
                    continue;
                }
                auto answer = lib::parse_text(results[p].out);
                ASSERT_TRUE(answer) << results[p].out;
                acknowledged.insert(kind.key(*answer, round * kParallel + p));
            }
        }
        auto stored = kind.stored(data_of(home.path()), instance);
        std::vector<std::string> lost;
        for (const auto& k : acknowledged)
            if (!stored.contains(k)) lost.push_back(k);
        EXPECT_EQ(failed, 0) << kind.what;
        EXPECT_TRUE(lost.empty()) << kind.what << ": " << lost.size() << " of " << acknowledged.size()
                                  << " acknowledged changes lost";
    }
}
