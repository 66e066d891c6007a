// Every registered command through the real registry with arguments the front end should never
// send: a failure must arrive as a failure, and a command without required arguments must not
// fail for the shape of what it was sent.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>

#include "kit/kit.hpp"
#include "lib/dispatch.hpp"
#include "net/net.hpp"
#include "platform/platform.hpp"
#include "tools/core.hpp"

namespace fs = std::filesystem;

namespace {

struct Answered {
    bool ok = false;
    std::string text;
};

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        // Every outside service at a closed local port, the file manager a no-op.
        for (const auto& e : net::endpoints()) envs_.push_back(std::make_unique<kit::ScopedEnv>(std::string(e.env_var), "http://127.0.0.1:1"));
        platform::set_opener_for_tests("/bin/true");
        core::register_all(reg_);
        core::setup(t_.app);
    }
    void TearDown() override { platform::set_opener_for_tests("xdg-open"); }

    Answered call(const std::string& name, lib::Json args, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        auto p = std::make_shared<std::promise<Answered>>();
        auto f = p->get_future();
        bool found = reg_.invoke(t_.app, name, std::move(args), [p](bool ok, std::string text) {
            p->set_value({ok, std::move(text)});
        });
        if (!found) return {false, "not registered"};
        if (f.wait_for(wait) != std::future_status::ready) return {false, "no answer"};
        return f.get();
    }

    lib::Registry reg_;

private:
    std::vector<std::unique_ptr<kit::ScopedEnv>> envs_;
    kit::TestApp t_;
};

std::string text_of(const Answered& a) {
    auto v = lib::parse_text(a.text);
    return v && v->is_string() ? v->get<std::string>() : a.text;
}

bool argument_error(const Answered& a) { return !a.ok && text_of(a).starts_with("invalid args `"); }

}  // namespace

TEST_F(Contract, ArgumentErrorsAreFailuresForEveryCommand) {
    const std::regex missing_key("^invalid args `([A-Za-z]+)` for command `(cmd_[a-z0-9_]+)`: command \\2 missing required key \\1$");
    int with_required = 0;
    for (const auto& name : reg_.names()) {
        SCOPED_TRACE(name);
        // A command without required arguments runs; one that waits for the user (sign-in) may
        // still be waiting, which is not a failure.
        auto empty = call(name, lib::Json::object(), kit::hang_bound());
        std::smatch m;
        std::string text = text_of(empty);
        bool has_required = !empty.ok && std::regex_match(text, m, missing_key);
        // Only the missing-key text may look like an argument error for an empty object.
        if (!has_required) {
            EXPECT_FALSE(argument_error(empty)) << text;
            for (const auto& shape : {lib::Json::array({1, 2}), lib::Json("text"), lib::Json(7)}) {
                auto r = call(name, shape, kit::hang_bound());
                EXPECT_FALSE(argument_error(r)) << lib::compact(shape) << " -> " << r.text;
            }
            continue;
        }
        ++with_required;
        EXPECT_EQ(m[2].str(), name);
        std::string key = m[1].str();

        // A number with a fraction fits no argument type.
        auto wrong = call(name, lib::Json{{key, 0.5}});
        EXPECT_FALSE(wrong.ok) << wrong.text;
        EXPECT_TRUE(text_of(wrong).starts_with("invalid args `" + key + "` for command `" + name + "`: invalid type"))
            << wrong.text;

        for (const auto& shape : {lib::Json::array({1, 2}), lib::Json("text"), lib::Json(7)}) {
            auto r = call(name, shape);
            EXPECT_FALSE(r.ok) << r.text;
            EXPECT_EQ(text_of(r), text) << lib::compact(shape);
        }
    }
    // The table has commands of both kinds; a registry that lost its argument checks shows here.
    EXPECT_GT(with_required, 0);
}

// A start without a home folder is a fatal start-up error: its message, then exit code 101.
TEST(StartWithoutHome, EndsWithCode101) {
    kit::TempDir d;
    fs::path bin = fs::path(MORVEX_INVOKE).parent_path();
    struct Case {
        std::string program, args;
    } cases[] = {
        {"morvex-invoke", "cmd_get_settings '{}'"},
        {"morvex", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        if (!fs::exists(bin / c.program)) GTEST_SKIP() << c.program << " is not built";
        auto err = d / (c.program + ".err");
        std::string cmd = "env -u HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY '" +
                          (bin / c.program).string() + "' " + c.args + " >/dev/null 2>'" + err.string() + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 101) << kit::read_file(err);
        if (c.program == "morvex-invoke") { EXPECT_NE(kit::read_file(err).find("HOME"), std::string::npos) << kit::read_file(err); }
    }
}
