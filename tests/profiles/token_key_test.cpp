// Saved tokens across starts whose token key comes and goes, through the real morvex-invoke.
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "profiles/profiles.hpp"

namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::string>> kEnv = {{"MORVEX_SECRET_BACKEND", "file"}};

constexpr const char* kClearDocument = R"({"profiles":{},"clientToken":"c","authenticationDatabase":{
  "k":{"accessToken":"eyJ.clear-access","username":"Steve","profiles":{"p":"Steve"},"refreshToken":"M.clear-refresh"}},
  "selectedUser":{"account":"k","profile":"p"}})";

lib::Json account_in(const fs::path& file) {
    auto v = lib::parse_text(kit::read_file(file));
    return v ? (*v)["authenticationDatabase"]["k"] : lib::Json();
}

}  // namespace

// One start without its key, then a start with the key back: the tokens open again. The first
// save of a document from an older version leaves no clear token in the backup either.
TEST(TokenKey, TokensSurviveAStartWithoutTheKey) {
    kit::TempDir home;
    const fs::path data = home / ".local" / "share" / "dev.morvex.launcher";
    fs::create_directories(data);
    kit::write_file(data / "launcher_profiles.json", kClearDocument);

    auto start = [&](const std::string& group) {
        auto r = kit::invoke(home.path(), "cmd_create_instance_group", lib::compact(lib::Json{{"name", group}}), {}, kEnv);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    };
    start("first");
    const lib::Json sealed = account_in(data / "launcher_profiles.json");
    ASSERT_TRUE(profiles::is_protected_token(sealed.value("accessToken", ""))) << sealed;
    const std::string backup = kit::read_file(data / "launcher_profiles.json.bak");
    EXPECT_EQ(backup.find("clear-access"), std::string::npos) << backup;
    EXPECT_EQ(backup.find("clear-refresh"), std::string::npos) << backup;
    EXPECT_TRUE(profiles::is_protected_token(account_in(data / "launcher_profiles.json.bak").value("refreshToken", "")));

    // The key file goes missing for one start (restored from a backup afterwards, say).
    const std::string key = kit::read_file(data / "token.key");
    fs::remove(data / "token.key");
    start("second");
    auto after = account_in(data / "launcher_profiles.json");
    EXPECT_EQ(after["accessToken"], sealed["accessToken"]);
    EXPECT_EQ(after["refreshToken"], sealed["refreshToken"]);

    kit::write_file(data / "token.key", key);
    start("third");
    auto r = kit::invoke(home.path(), "cmd_load_saved_auth", "{}", {}, kEnv);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto auth = lib::parse_text(r.out);
    ASSERT_TRUE(auth) << r.out;
    EXPECT_EQ((*auth)["accessToken"], "eyJ.clear-access") << r.out;
}
