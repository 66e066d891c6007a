#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "fixture.hpp"
#include "lib/fsfault.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> names(const std::vector<records::ModPreset>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
}
}  // namespace

TEST(ModPresets, SaveReplacesByAsciiCaseAndWritesTheFile) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "a.jar");
    touch(mods / "b.jar.disabled");
    EXPECT_EQ(instance::save_mod_preset(env.app, id, "  ").error(), "Preset name cannot be empty");
    auto r = instance::save_mod_preset(env.app, id, "  Day ");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(instance::save_mod_preset(env.app, id, "Ärger"));
    ASSERT_TRUE(instance::save_mod_preset(env.app, id, "ärger"));  // non-ASCII case: a new preset
    r = instance::save_mod_preset(env.app, id, "DAY");
    ASSERT_TRUE(r);
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Ärger", "ärger", "DAY"}));
    EXPECT_EQ(r->back().disabled, std::vector<std::string>{"b.jar"});
    EXPECT_EQ(instance::list_mod_presets(env.app, id), *r);
    auto text = kit::read_file(paths::instance_dir(env.app, id) / "mod-presets.json");
    EXPECT_TRUE(text.ends_with("]"));
    EXPECT_NE(text.find("\"disabled\": [\n      \"b.jar\"\n    ]"), std::string::npos);
}

TEST(ModPresets, EmptyDisabledAndUnreadableFile) {
    fixture::Env env;
    auto id = env.add();
    auto r = instance::save_mod_preset(env.app, id, "Empty");
    ASSERT_TRUE(r);
    EXPECT_EQ(kit::read_file(paths::instance_dir(env.app, id) / "mod-presets.json"),
              "[\n  {\n    \"name\": \"Empty\",\n    \"disabled\": []\n  }\n]");
    kit::write_file(paths::instance_dir(env.app, id) / "mod-presets.json", "[{\"name\":\"x\"}]");
    EXPECT_TRUE(instance::list_mod_presets(env.app, id).empty());
    EXPECT_EQ(instance::apply_mod_preset(env.app, id, "x").error(), "Preset 'x' not found");
}

TEST(ModPresets, ApplySwitchesFilesToMatch) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "a.jar");
    touch(mods / "b.jar.disabled");
    ASSERT_TRUE(instance::save_mod_preset(env.app, id, "P"));  // disables b.jar only
    touch(mods / "c.jar.disabled");
    fs::remove(mods / "b.jar.disabled");
    touch(mods / "b.jar");
    ASSERT_TRUE(instance::apply_mod_preset(env.app, id, "P"));
    EXPECT_TRUE(fs::exists(mods / "a.jar"));
    EXPECT_TRUE(fs::exists(mods / "b.jar.disabled"));
    EXPECT_TRUE(fs::exists(mods / "c.jar"));
    EXPECT_EQ(instance::apply_mod_preset(env.app, id, "p").error(), "Preset 'p' not found");
}

// A preset is applied whole or not at all: a file in the way is found before anything moves, and
// a rename that fails part way puts back the switches made before it.
TEST(ModPresets, AFailedApplyLeavesEveryModAsItWas) {
    struct Row {
        const char* what;
        bool both_copies;      // m.jar and m.jar.disabled both there
        const char* fail_rename;  // a rename of this file fails
        const char* error;
    } rows[] = {
        {"both copies of one mod", true, nullptr, "Both enabled and disabled copies of m.jar exist"},
        {"a later rename fails", false, "z.jar", "No space left on device (os error 28)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fixture::Env env;
        auto id = env.add();
        auto mods = env.game(id) / "mods";
        touch(mods / "a.jar");
        touch(mods / "m.jar");
        if (row.both_copies) touch(mods / "m.jar.disabled");
        touch(mods / "z.jar");
        kit::write_file(paths::instance_dir(env.app, id) / "mod-presets.json",
                        R"([{"name":"P","disabled":["a.jar","m.jar","z.jar"]}])");
        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(mods)) before.push_back(e.path().filename());
        std::sort(before.begin(), before.end());
        std::optional<lib::fsfault::Scoped> fault;
        if (row.fail_rename) fault.emplace(lib::fsfault::Op::rename, row.fail_rename, ENOSPC);
        auto r = instance::apply_mod_preset(env.app, id, "P");
        fault.reset();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.error);
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(mods)) after.push_back(e.path().filename());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::exists(mods / "a.jar")) << "a mod switched before the failure stays switched";
    }
}

TEST(ModPresets, ApplyRefusesARunningInstance) {
    fixture::Env env;
    auto id = env.add();
    touch(env.game(id) / "mods" / "a.jar");
    kit::write_file(paths::instance_dir(env.app, id) / "mod-presets.json", R"([{"name":"P","disabled":["a.jar"]}])");
    env.running->set_running(id, 7);
    EXPECT_EQ(instance::apply_mod_preset(env.app, id, "P").error(), "Stop the instance before switching mod presets.");
    EXPECT_TRUE(fs::exists(env.game(id) / "mods" / "a.jar"));
}

TEST(ModPresets, DeleteIsExactAndAlwaysRewrites) {
    fixture::Env env;
    auto id = env.add();
    ASSERT_TRUE(instance::save_mod_preset(env.app, id, "One"));
    ASSERT_TRUE(instance::save_mod_preset(env.app, id, "Two"));
    auto r = instance::delete_mod_preset(env.app, id, "one");
    ASSERT_TRUE(r);
    EXPECT_EQ(names(*r), (std::vector<std::string>{"One", "Two"}));
    r = instance::delete_mod_preset(env.app, id, "One");
    ASSERT_TRUE(r);
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Two"}));
    EXPECT_EQ(instance::delete_mod_preset(env.app, "nope", "Two").error(), "Instance nope not found");
    EXPECT_EQ(instance::save_mod_preset(env.app, "nope", "Two").error(), "Instance nope not found");
    EXPECT_FALSE(fs::exists(env.data() / "instances" / "nope"));
}
