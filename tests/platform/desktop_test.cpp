/*
 * Exercises what the program does with the Linux desktop: registering itself for its link scheme
 * and pack type, and handing addresses and files to an opener. Registration runs in a temporary
 * HOME and is judged by the files it leaves there, including a second run and runs where a pipe or
 * device sits in place of a file. The opener tests replace the opener with a logging script and
 * read its log, which a separate process fills, so they have to wait for it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "kit/kit.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DesktopIntegration, RegistersSchemeAndPackType) {
    kit::TempDir home;
    kit::ScopedEnv h("HOME", home.path().string());
    // Empty XDG variables count as unset, so the paths fall back to .local/share and .config under
    // the temporary HOME and the real user's files stay out of the test.
    kit::ScopedEnv d("XDG_DATA_HOME", "");
    kit::ScopedEnv c("XDG_CONFIG_HOME", "");
    // The list starts with one foreign entry and one old handler for the scheme. Registration must
    // keep the first, replace the second and add the pack type.
    kit::write_file(home / ".config/mimeapps.list",
                    "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/morvex=old.desktop\n");
    ASSERT_TRUE(platform::register_desktop_integration("/opt/Morvex Launcher/morvex"));

    auto entry = kit::read_file(home / ".local/share/applications/dev.morvex.launcher.desktop");
    EXPECT_NE(entry.find("\nExec=\"/opt/Morvex Launcher/morvex\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/morvex;application/x-morvex-pack;\n"), std::string::npos);
    auto mime = kit::read_file(home / ".local/share/mime/packages/dev.morvex.launcher.xml");
    EXPECT_NE(mime.find("type=\"application/x-morvex-pack\""), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.mxpack\"/>"), std::string::npos);
    auto apps = kit::read_file(home / ".config/mimeapps.list");
    EXPECT_NE(apps.find("text/html=firefox.desktop\n"), std::string::npos) << apps;
    EXPECT_NE(apps.find("x-scheme-handler/morvex=dev.morvex.launcher.desktop\n"), std::string::npos) << apps;
    EXPECT_NE(apps.find("application/x-morvex-pack=dev.morvex.launcher.desktop\n"), std::string::npos) << apps;
    EXPECT_EQ(apps.find("old.desktop"), std::string::npos) << apps;

    // A second run changes nothing.
    auto before = fs::last_write_time(home / ".local/share/applications/dev.morvex.launcher.desktop");
    ASSERT_TRUE(platform::register_desktop_integration("/opt/Morvex Launcher/morvex"));
    // An unchanged modification time shows that the entry was not written again, which comparing
    // its text alone would miss.
    EXPECT_EQ(fs::last_write_time(home / ".local/share/applications/dev.morvex.launcher.desktop"), before);
    EXPECT_EQ(kit::read_file(home / ".config/mimeapps.list"), apps);
}

// A pipe or a device where the entry or the user's mimeapps.list should be holds up nothing:
// the entry is ours and is replaced, the user's file is left as it is (and the run says so).
TEST(DesktopIntegration, SpecialFilesHoldUpNothing) {
    struct Case {
        const char* what;
        const char* where;
        bool fifo;
        bool ours;
    } cases[] = {
        {"FIFO entry", ".local/share/applications/dev.morvex.launcher.desktop", true, true},
        {"FIFO mimeapps.list", ".config/mimeapps.list", true, false},
        {"/dev/zero entry", ".local/share/applications/dev.morvex.launcher.desktop", false, true},
        {"/dev/zero mimeapps.list", ".config/mimeapps.list", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TempDir home;
        kit::ScopedEnv h("HOME", home.path().string());
        kit::ScopedEnv d("XDG_DATA_HOME", "");
        kit::ScopedEnv x("XDG_CONFIG_HOME", "");
        const fs::path p = home / c.where;
        fs::create_directories(p.parent_path());
        if (c.fifo)
            ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/zero", p);
        struct Run {
            std::atomic<bool> done{false}, ok{false};
        };
        // The detached thread shares ownership of the result. If it is still stuck when the test
        // returns, it later writes to live memory and not to a finished stack frame.
        auto run = std::make_shared<Run>();
        std::thread([run] {
            // ok is stored before done, so whoever sees done as true also reads the final ok.
            run->ok = platform::register_desktop_integration("/usr/bin/morvex").has_value();
            run->done = true;
        }).detach();
        auto wait = [&](std::chrono::milliseconds limit) {
            auto end = std::chrono::steady_clock::now() + limit;
            while (!run->done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return run->done.load();
        };
        const bool answered = wait(std::chrono::milliseconds(2000));
        // With O_NONBLOCK this open fails at once when nobody is reading the pipe, where a plain
        // open for writing would block the test. Reads from /dev/zero have no end of file to
        // deliver, so only the pipe cases get this release.
        if (!answered && c.fifo) {
            // A reader stuck on the pipe gets its end of file, so nothing outlives the test.
            if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
            wait(std::chrono::milliseconds(2000));
        }
        ASSERT_TRUE(answered) << "never answered";
        EXPECT_EQ(run->ok.load(), c.ours);
        // symlink_status looks at the link itself; status would follow it to /dev/zero and report
        // a character device.
        auto type = fs::symlink_status(p).type();
        if (c.ours) {
            EXPECT_EQ(type, fs::file_type::regular);
            EXPECT_NE(kit::read_file(p).find("Exec=\"/usr/bin/morvex\" %u"), std::string::npos);
        } else {
            EXPECT_EQ(type, c.fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
    }
}

TEST(DesktopEntry, ExecQuotesSpecialCharacters) {
    // Two layers of escaping meet here: one for the quoted argument and one for strings in a
    // desktop entry. A dollar sign in the path therefore appears in the file after two
    // backslashes, which the C++ literal spells as four. A percent sign is doubled because a
    // single one begins a field code such as %u.
    struct Case {
        std::string exe, exec;
    } cases[] = {
        {"/usr/bin/morvex", "Exec=\"/usr/bin/morvex\" %u"},
        {"/a b/$x`y\"z", "Exec=\"/a b/\\\\$x\\\\`y\\\\\"z\" %u"},
        {"/100%/m", "Exec=\"/100%%/m\" %u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_NE(platform::desktop_entry_text(c.exe).find("\n" + c.exec + "\n"), std::string::npos)
            << platform::desktop_entry_text(c.exe);
    }
}

TEST(OpenUrl, OnlyWebAndMailAddresses) {
    // The scheme is compared without regard to case, but it is not enough alone: "https:" is
    // refused. "-e" must be refused because an opener could read it as an option.
    struct Case {
        std::string_view url;
        bool ok;
    } cases[] = {
        {"https://modrinth.com/mod/sodium", true}, {"http://example.com", true}, {"HTTPS://example.com", true},
        {"mailto:a@b.c", true},                    {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"morvex://join/x", false},                {"ftp://x", false},            {"https:", false},
        {"-e", false},                             {"", false},                   {"tel:123", false},
    };
    for (auto [url, ok] : cases) EXPECT_EQ(platform::is_openable_url(url), ok) << url;
}

TEST(OpenUrl, HandsTheAddressToTheOpenerAsOneArgument) {
    kit::TempDir dir;
    auto log = dir / "opened.txt";
    auto script = dir / "opener.sh";
    // The script writes one line per argument, so an address split at its space would show up as
    // two lines. The literal $(id) in the log shows that no shell expanded it.
    kit::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    ::chmod(script.c_str(), 0755);
    platform::set_opener_for_tests(script.string());
    // Waits up to 250 times 20 ms, about 5 seconds. Waiting for the address before opening the
    // file also fixes the order of the two log lines.
    auto wait_for = [&](std::string_view what) {
        for (int i = 0; i < 250 && kit::read_file(log).find(what) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    EXPECT_TRUE(platform::open_url("https://example.com/a b?c=$(id)"));
    EXPECT_FALSE(platform::open_url("file:///etc/passwd"));
    EXPECT_FALSE(platform::open_url("https://example.com/\nx"));
    wait_for("$(id)");
    kit::write_file(dir / "f.txt", "x");
    EXPECT_TRUE(platform::open_path(dir / "f.txt"));
    EXPECT_FALSE(platform::open_path(dir / "missing"));
    wait_for("f.txt");
    // The opener set for this test outlives it, so xdg-open is put back before the end.
    platform::set_opener_for_tests("xdg-open");
    EXPECT_EQ(kit::read_file(log), "https://example.com/a b?c=$(id)\n" + (dir / "f.txt").string() + "\n");
}

}  // namespace
