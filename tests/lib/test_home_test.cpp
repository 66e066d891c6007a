// The suites never run in the account's own home: a test whose fault comes back (a backup that
// follows a link to the home, say) must meet a folder of its own, not the user's files.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(TestHome, EachRunHasAHomeAndXdgFoldersOfItsOwn) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path home = std::getenv("HOME");
    EXPECT_FALSE(fs::equivalent(home, pw->pw_dir));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        SCOPED_TRACE(name);
        const char* v = std::getenv(name);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(std::string_view(v).starts_with(home.string() + "/"));
        EXPECT_TRUE(fs::is_directory(v));
    }
}

// The runtime folder, the temporary folder and the session bus are where a desktop account keeps
// its sockets (a Discord client, a keyring behind the bus, a running launcher): a run reaches none
// of the account's, and no variable hands a test a socket outside its own home.
TEST(TestHome, TheRuntimeFolderBusAndSecretsAreItsOwn) {
    const std::string home = std::getenv("HOME");
    // The runtime and temporary folders sit side by side in a fresh folder of the run's own (short,
    // for the sockets below them), made only for this run and holding nothing else.
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(rt, nullptr);
    const fs::path run_root = fs::path(rt).parent_path();
    EXPECT_TRUE(run_root.filename().string().starts_with("morvex-run-")) << rt;
    EXPECT_EQ(fs::path(rt).filename(), "run");
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(run_root)) inside.push_back(e.path().filename());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"run", "tmp"}));
    auto own = [&](std::string_view v) { return v.starts_with(home + "/") || v.starts_with(run_root.string() + "/"); };
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        SCOPED_TRACE(name);
        const char* v = std::getenv(name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(fs::path(v), run_root / "tmp");
    }
    // Nobody else lists them or writes in them; the runtime folder nobody else enters.
    for (const fs::path& folder : {run_root, run_root / "tmp", fs::path(rt)}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 066, 0u) << folder;
        EXPECT_EQ(st.st_uid, ::getuid());
    }
    struct stat rst{};
    ASSERT_EQ(::stat(rt, &rst), 0);
    EXPECT_EQ(rst.st_mode & 0777, 0700u);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(std::string_view(bus).starts_with("unix:path=")) << bus;
    EXPECT_TRUE(std::string_view(bus).substr(10).starts_with(std::string(rt) + "/")) << bus;
    EXPECT_FALSE(fs::exists(std::string_view(bus).substr(10)));
    ASSERT_NE(std::getenv("MORVEX_SECRET_BACKEND"), nullptr);
    EXPECT_STREQ(std::getenv("MORVEX_SECRET_BACKEND"), "file");
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = kv.substr(eq + 1);
        if (value.starts_with("unix:path=")) value = value.substr(10);
        value = value.substr(0, value.find_first_of(",;:"));
        if (!value.starts_with("/")) continue;
        std::error_code ec;
        if (!own(value) && fs::is_socket(fs::path(value), ec)) ADD_FAILURE() << "names a socket outside the run's home: " << kv;
    }
}

TEST(TestHome, ARunInTheAccountsHomeStopsBeforeAnyTest) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string real = pw->pw_dir;
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], 2);
        ::setenv("HOME", real.c_str(), 1);
        ::execl("/proc/self/exe", "test", "--gtest_filter=TestHome.EachRunHasAHomeAndXdgFoldersOfItsOwn", nullptr);
        ::_exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(said.find("this account's own home"), std::string::npos) << said;
}
