// Where the token key lives while the desktop's Secret Service comes and goes: starts of the real
// morvex-invoke on a private session bus, against a fake keyring.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "kit/kit.hpp"
#include "kit/secret_service.hpp"

namespace fs = std::filesystem;

namespace {

enum class Keyring { away, answers, locked, silent };

const char* name_of(Keyring k) {
    switch (k) {
        case Keyring::away: return "away";
        case Keyring::answers: return "answers";
        case Keyring::locked: return "locked";
        case Keyring::silent: return "silent";
    }
    return "";
}

lib::Json clear_account(const std::string& id) {
    return {{"accessToken", "eyJ.access-" + id},
            {"refreshToken", "M.refresh-" + id},
            {"username", id},
            {"profiles", {{"p", id}}}};
}

class Desktop {
public:
    Desktop() {
        fs::create_directories(data_);
        kit::write_file(data_ / "launcher_profiles.json",
                        lib::compact(lib::Json{{"profiles", lib::Json::object()},
                                               {"clientToken", "c"},
                                               {"authenticationDatabase", lib::Json::object()}}));
    }

    bool ready() const { return !bus_.address().empty(); }
    const fs::path& data() const { return data_; }
    kit::FakeSecretService& keyring() { return *keyring_; }

    void set(Keyring k) {
        if (!keyring_) keyring_.emplace(bus_.address());
        keyring_->set_silent(k == Keyring::silent);
        keyring_->set_present(k != Keyring::away);
        if (k == Keyring::locked) keyring_->lock(1);  // the user dismisses the first unlock prompt
    }

    lib::Json document() const { return lib::parse_text(kit::read_file(data_ / "launcher_profiles.json")).value_or(lib::Json()); }
    void write_document(const lib::Json& doc) { kit::write_file(data_ / "launcher_profiles.json", lib::compact(doc)); }

    // One start that signs `id` in (its clear tokens are sealed by the save); its duration.
    std::chrono::milliseconds sign_in(const std::string& id) {
        auto doc = document();
        doc["authenticationDatabase"][id] = clear_account(id);
        doc["selectedUser"] = {{"account", id}, {"profile", "p"}};
        write_document(doc);
        auto t0 = std::chrono::steady_clock::now();
        auto r = run("cmd_create_instance_group", lib::compact(lib::Json{{"name", "g-" + id}}));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }

    // The access token a start opens for account `id`.
    std::string access_token(const std::string& id) {
        auto doc = document();
        doc["selectedUser"] = {{"account", id}, {"profile", "p"}};
        write_document(doc);
        auto r = run("cmd_load_saved_auth");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto auth = lib::parse_text(r.out);
        return auth && auth->is_object() ? auth->value("accessToken", "") : r.out;
    }

private:
    kit::InvokeResult run(const std::string& cmd, const std::string& args = "{}") {
        return kit::invoke(home_.path(), cmd, args, {},
                           {{"MORVEX_SECRET_BACKEND", ""}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
    }

    kit::TempDir home_;
    fs::path data_ = home_ / ".local" / "share" / "dev.morvex.launcher";
    kit::SessionBus bus_;
    std::optional<kit::FakeSecretService> keyring_;
};

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// Each start signs one more account in. Tokens sealed at a start the keyring cannot serve stay as
// they are, and every token opens once it answers again; by then the keyring holds every key and
// no key file is left.
TEST(TokenKeyHome, FollowsTheKeyringAsItComesAndGoes) {
    struct Case {
        const char* name;
        std::vector<Keyring> starts;
        std::size_t keys_held;  // keys in the keyring's one item at the end
    } cases[] = {
        {"key file, then the keyring appears", {Keyring::away, Keyring::answers}, 1},
        {"keyring, away for a start, back", {Keyring::answers, Keyring::away, Keyring::answers}, 2},
        {"keyring locked for a start", {Keyring::answers, Keyring::locked, Keyring::answers}, 2},
        {"keyring silent for a start", {Keyring::answers, Keyring::silent, Keyring::answers}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desk;
        if (!desk.ready()) GTEST_SKIP() << "dbus-daemon could not start";
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            SCOPED_TRACE(name_of(c.starts[i]));
            desk.set(c.starts[i]);
            const lib::Json before = desk.document()["authenticationDatabase"];
            ids.push_back("k" + std::to_string(i));
            auto took = desk.sign_in(ids.back());
#ifndef MORVEX_SANITIZED
            EXPECT_LT(took, std::chrono::seconds(10));
#endif
            const lib::Json after = desk.document()["authenticationDatabase"];
            for (const auto& [id, account] : before.items()) EXPECT_EQ(after[id], account) << id;
            EXPECT_TRUE(after[ids.back()].value("accessToken", "").starts_with("mxsec2:")) << after;
        }
        for (const auto& id : ids) EXPECT_EQ(desk.access_token(id), "eyJ.access-" + id);

        EXPECT_FALSE(fs::exists(desk.data() / "token.key"));
        auto held = desk.keyring().items();
        EXPECT_EQ(held.size(), 1u);
        if (held.size() != 1) continue;
        EXPECT_EQ(held[0].attributes["folder"], desk.data().string());
        EXPECT_EQ(lines(held[0].secret), c.keys_held) << held[0].secret;
    }
}
