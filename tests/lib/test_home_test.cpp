// The suites never run in the account's own home: a test whose fault comes back (a backup that
// follows a link to the home, say) must meet a folder of its own, not the user's files.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
