// The variables the program sets for its web page's processes stay out of the programs it starts
// itself (the game among them); the user's own environment reaches them whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kit/kit.hpp"
#include "lib/child_env.hpp"
#include "platform/process.hpp"

namespace {

std::string child_env_output() {
    auto child = platform::spawn_piped({"/usr/bin/env"});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return {};
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(child->out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(child->out_fd);
    ::close(child->err_fd);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return "\n" + out;
}

TEST(ChildEnvironment, PageOnlyVariablesStayOutOfStartedProgramsAndTheUsersStay) {
    kit::ScopedEnv users("MORVEX_TEST_USERS_OWN", "kept");
    lib::set_for_page("MORVEX_TEST_PAGE_ONLY", "page");
    lib::set_for_page("MORVEX_TEST_USERS_OWN", "page");  // the user's value wins, and stays
    EXPECT_STREQ(std::getenv("MORVEX_TEST_PAGE_ONLY"), "page");
    std::string env = child_env_output();
    EXPECT_EQ(env.find("\nMORVEX_TEST_PAGE_ONLY="), std::string::npos) << env;
    EXPECT_NE(env.find("\nMORVEX_TEST_USERS_OWN=kept\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
}

}  // namespace
