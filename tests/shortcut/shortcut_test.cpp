/*
 * Checks desktop shortcut creation from the inside out: Base64 decoding, icon choice, entry naming
 * and entry text alone, then the whole operation on a temporary desktop, and last the commands
 * through the dispatcher. Images are built in memory by a small PNG header maker and a Base64
 * encoder, so expected bytes can be compared exactly. The tests of the whole operation share a
 * fixture that gives each one its own desktop and icon folder, and they read the written files
 * back. Memory size parsing and its command are checked here as well. Tests that repeat a call
 * depend on the files left by their earlier steps, so the order inside them matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "kit/kit.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "shortcut/shortcut.hpp"

namespace {

using namespace shortcut;
namespace fs = std::filesystem;

// A PNG as far as the header: signature, IHDR length and type, width, height, then filler.
std::string png(std::uint32_t w, std::uint32_t h, char fill = 'x') {
    std::string s = "\x89PNG\r\n\x1a\n";
    // The length is given because the literal starts with NUL bytes; without it the string would
    // end up empty. Signature and this part make 16 bytes, the two sides 8 more, so the header is
    // complete at byte 24.
    s += std::string("\0\0\0\x0dIHDR", 8);
    // Both sides go out with the highest byte first, as PNG stores them: 256 becomes 00 00 01 00.
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
    s += std::string(20, fill);
    return s;
}

// Encodes independently of the code under test, so a decoding result can be compared with the
// bytes that went in. Full groups of three bytes become four characters; one or two bytes left
// over are padded with = to four.
std::string b64(std::string_view in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes. Afterwards 0, 1 or 2 bytes remain.
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended and spilling ones
        // over their neighbours.
        std::uint32_t n = std::uint8_t(in[i]) << 16 | std::uint8_t(in[i + 1]) << 8 | std::uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(a[(n >> k) & 63]);
    }
    if (in.size() - i == 1) {
        // "M" is 0x4D, so n is 0x4D0000: the top six bits give 19, T, and the next six give 16, Q,
        // hence "TQ==".
        std::uint32_t n = std::uint8_t(in[i]) << 16;
        out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
    } else if (in.size() - i == 2) {
        // "Ma" gives n = 0x4D6100 and the indexes 19, 22 and 4, hence "TWE=". The two lowest bits
        // of the third index are zero, as strict decoding expects.
        std::uint32_t n = std::uint8_t(in[i]) << 16 | std::uint8_t(in[i + 1]) << 8;
        out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
    }
    return out;
}

// Decoding is strict: a refused input gives nullopt, while empty input is valid and gives an empty
// string. In "TR==" the R is 17, binary 010001, and its low four bits belong to no byte; "TQ=="
// has Q, 16, with those bits zero.
TEST(DecodeBase64, StandardAlphabetWithPadding) {
    struct Case {
        std::string_view in;
        std::optional<std::string> want;
    } cases[] = {
        {"", ""},           {"TWFu", "Man"},       {"TWE=", "Ma"},          {"TQ==", "M"},
        {"+/+/", "\xfb\xff\xbf"},
        {"TWE", std::nullopt},  // padding required
        {"TW=E", std::nullopt}, {"T===", std::nullopt}, {"TWF u", std::nullopt}, {"-_-_", std::nullopt},
        {"TR==", std::nullopt},  // leftover bits set
        {"TQ==TWFu", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decode_base64(c.in), c.want);
    }
    // All 256 byte values pass through once. 256 is 85 groups of three and one byte over, so the
    // padded ending is exercised too.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    EXPECT_EQ(decode_base64(b64(bytes)), bytes);
}

TEST(AcceptedIcon, PngHeaderWithSidesUpTo256) {
    // Both sides must lie in 1 to 256, and they need not be equal. The data cut to 23 bytes lacks
    // the last byte of the height. The filler after the header is no real image data, so
    // acceptance rests on the header alone.
    struct Case {
        std::string data;
        bool ok;
    } cases[] = {
        {png(16, 16), true},   {png(256, 256), true}, {png(1, 256), true},
        {png(0, 16), false},   {png(257, 16), false}, {png(512, 512), false},
        {png(16, 16).substr(0, 23), false},
        {"\xff\xd8\xff\xe0" + std::string(40, 'j'), false},  // a JPEG
    };
    for (const auto& c : cases) EXPECT_EQ(accepted_icon(c.data).has_value(), c.ok);
    // Unequal sides, so a mix-up of width and height would show.
    auto a = accepted_icon(png(48, 32));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 48u);
    EXPECT_EQ(a->height, 32u);
}

TEST(CollectIconImages, ProfileIconOnlyWhenNoEntryDecodes) {
    std::string p64 = "data:image/png;base64," + b64(png(64, 64));
    using V = std::optional<std::vector<std::string>>;
    // An entry counts as soon as its Base64 decodes; size is not judged here. That is why the 512
    // pixel image wins over the usable 64 pixel profile icon. A list that is absent, empty or
    // without a decodable entry leads to the profile icon, and that needs the exact PNG data URL
    // prefix.
    struct Case {
        const char* name;
        V pngs;
        std::optional<std::string> icon;
        std::vector<std::string> want;
    } cases[] = {
        {"entries win", V{{b64(png(512, 512))}}, p64, {png(512, 512)}},
        {"bad entries fall back", V{{"not base64!"}}, p64, {png(64, 64)}},
        {"none given", std::nullopt, p64, {png(64, 64)}},
        {"empty list", V{std::vector<std::string>{}}, p64, {png(64, 64)}},
        {"jpeg data url", std::nullopt, "data:image/jpeg;base64," + b64("jpeg"), {}},
        {"prefix is case-sensitive", std::nullopt, "data:image/PNG;base64," + b64(png(64, 64)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect_icon_images(c.pngs, c.icon), c.want);
    }
}

TEST(PickIcon, LargestAcceptedImage) {
    // The 512 image is the largest but over the limit, so it is passed over. The two 256 images
    // differ only in their filler, which shows that the earlier one wins a tie.
    auto best = pick_icon({png(16, 16), png(512, 512), png(256, 256, 'a'), png(48, 48), png(256, 256, 'b')});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->png, png(256, 256, 'a'));
    EXPECT_FALSE(pick_icon({png(512, 512), "jpeg"}));
}

TEST(EntryInstanceId, ReadsOnlyOurKey) {
    EXPECT_EQ(entry_instance_id("[Desktop Entry]\nName=a\nX-Morvex-Instance=abc\n"), "abc");
    // The value is read with a CRLF line end removed and entry-file escaping undone: two
    // backslashes in the file come back as one.
    EXPECT_EQ(entry_instance_id("[Desktop Entry]\r\nX-Morvex-Instance=a\\\\b\r\n"), "a\\b");
    // The id in Exec is not consulted, and below, a longer key that merely begins with ours does
    // not count.
    EXPECT_EQ(entry_instance_id("[Desktop Entry]\nExec=x --launch abc\n"), std::nullopt);
    EXPECT_EQ(entry_instance_id("X-Morvex-InstanceX=abc\n"), std::nullopt);
}

TEST(ChooseShortcutName, NumbersPastOtherInstancesEntries) {
    kit::TempDir desk;
    // The smallest text that marks an entry as belonging to an instance. The files written below
    // stay in place, so each step builds on the names already taken.
    auto entry = [](std::string id) { return "[Desktop Entry]\nX-Morvex-Instance=" + id + "\n"; };
    EXPECT_EQ(choose_shortcut_name(desk.path(), "Survival", "id1").base, "Survival");

    kit::write_file(desk / "Survival.desktop", entry("other"));
    auto c = choose_shortcut_name(desk.path(), "Survival", "id1");
    EXPECT_EQ(c.base, "Survival (2)");
    EXPECT_EQ(c.file, desk / "Survival (2).desktop");

    kit::write_file(desk / "Survival (2).desktop", entry("id1-copy"));  // contains id1, is not id1's
    EXPECT_EQ(choose_shortcut_name(desk.path(), "Survival", "id1").base, "Survival (3)");

    kit::write_file(desk / "Survival (3).desktop", entry("id1"));
    EXPECT_EQ(choose_shortcut_name(desk.path(), "Survival", "id1").base, "Survival (3)");  // its own, reused
    // This file has no instance key at all and still counts as taken. The empty id neither claims
    // it nor reuses entry (3), which is id1's, so the search goes on to (5).
    kit::write_file(desk / "Survival (4).desktop", "");
    EXPECT_EQ(choose_shortcut_name(desk.path(), "Survival", "").base, "Survival (5)");  // empty id matches nothing
}

TEST(DesktopEntryText, ExecStartsTheProgramWithLaunchAndTheId) {
    // Exec is escaped twice: quoting puts a backslash before $ and ", then the escaping of entry
    // values doubles that backslash, so $ ends up behind two of them in the file. A percent sign
    // is doubled because a single one starts a field code. The instance key keeps the id with its
    // quotes and percent sign as they are, and Path is the program's folder.
    auto text = desktop_entry_text({"/opt/My Morvex/mor$vex", "id \"1\"%", "It's \u2018mine\u2019", "/icons/s.png"});
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=It's \u2018mine\u2019\n"
              "Comment=Play It's \u2018mine\u2019 with Morvex\n"
              "Exec=\"/opt/My Morvex/mor\\\\$vex\" --launch \"id \\\\\"1\\\\\"%%\"\n"
              "Path=/opt/My Morvex\n"
              "Icon=/icons/s.png\n"
              "Terminal=false\n"
              "Categories=Game;\n"
              "X-Morvex-Instance=id \"1\"%\n");
}

// A private desktop with its matching places. Only the desktop folder is made here; the icon
// folder is left for the code under test to create, or for a test that wants it filled beforehand.
struct Desk {
    kit::TempDir dir;
    ShortcutPlaces places;
    Desk() {
        fs::create_directories(dir / "Desktop");
        places = {dir / "Desktop", "/usr/bin/morvex", dir / "icons" / "inst1"};
    }
    std::vector<fs::path> icons() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code a missing folder gives an end iterator instead of an exception, so
        // icons() is simply empty before the first icon is written.
        for (const auto& e : fs::directory_iterator(places.icons, ec)) out.push_back(e.path());
        return out;
    }
};

TEST(CreateDesktopShortcut, WritesAnExecutableEntryWithTheLargestIcon) {
    Desk d;
    std::vector<std::string> pngs = {b64(png(16, 16)), b64(png(32, 32)), b64(png(48, 48)), b64(png(256, 256))};
    auto r = create_desktop_shortcut({"inst1", "Survival", std::nullopt}, pngs, d.places);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (d.places.desktop / "Survival.desktop").string());
    struct stat st {};
    ASSERT_EQ(::stat(r->c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    auto icons = d.icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(kit::read_file(icons[0]), png(256, 256));
    std::string text = kit::read_file(*r);
    EXPECT_NE(text.find("\nIcon=" + icons[0].string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nComment=Play Survival with Morvex\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/usr/bin/morvex\" --launch \"inst1\"\n"), std::string::npos);

    // Again: the same entry, the old icon replaced by a new one.
    kit::write_file(d.places.icons / "shortcut-1.png", "old");
    auto again = create_desktop_shortcut({"inst1", "Survival", std::nullopt}, pngs, d.places);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
    icons = d.icons();
    // Whatever the folder held before the second call, one file is left, and its content is the
    // 256 pixel image, not the planted text.
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(kit::read_file(icons[0]), png(256, 256));
}

TEST(CreateDesktopShortcut, NoQualifyingImageUsesTheProgramIcon) {
    Desk d;
    fs::create_directories(d.places.icons);
    kit::write_file(d.places.icons / "shortcut-5.png", "kept");
    // The 512 pixel entry decodes, so the 64 pixel profile icon is never considered, and the entry
    // is then refused for its size. With no image left the entry names the program's own icon. The
    // instance name has / and ? replaced by underscores, in the file name and in the text.
    auto r = create_desktop_shortcut({"inst1", "A/B?", "data:image/png;base64," + b64(png(64, 64))},
                                     std::vector<std::string>{b64(png(512, 512))}, d.places);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::path(*r).filename(), "A_B_.desktop");
    std::string text = kit::read_file(*r);
    EXPECT_NE(text.find("\nIcon=dev.morvex.launcher\n"), std::string::npos);
    EXPECT_NE(text.find("\nComment=Play A_B_ with Morvex\n"), std::string::npos);
    EXPECT_EQ(d.icons(), std::vector<fs::path>{d.places.icons / "shortcut-5.png"});  // nothing removed
}

TEST(CreateDesktopShortcut, AnotherInstancesEntryIsNotOverwritten) {
    Desk d;
    auto first = create_desktop_shortcut({"other", "Survival", std::nullopt}, std::nullopt, d.places);
    auto mine = create_desktop_shortcut({"inst1", "Survival", std::nullopt}, std::nullopt, d.places);
    ASSERT_TRUE(first && mine);
    EXPECT_EQ(fs::path(*mine).filename(), "Survival (2).desktop");
    // The number goes into the visible name as well as the file name, so the two entries can be
    // told apart on the desktop.
    EXPECT_NE(kit::read_file(*mine).find("\nName=Survival (2)\n"), std::string::npos);
    EXPECT_NE(kit::read_file(*first).find("X-Morvex-Instance=other\n"), std::string::npos);
}

TEST(CreateDesktopShortcut, WriteFailureIsReported) {
    Desk d;
    // The desktop folder is not created when it is missing; the system's error text is passed on
    // behind a fixed opening.
    d.places.desktop = d.dir / "missing";
    auto r = create_desktop_shortcut({"inst1", "S", std::nullopt}, std::nullopt, d.places);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not create the shortcut: No such file or directory (os error 2)");
}

TEST(DesktopFolder, UserDirsSettingElseHomeDesktop) {
    kit::TempDir home;
    // Keeps the setting file inside the temporary home, so the configuration of whoever runs the
    // test has no influence.
    kit::ScopedEnv cfg("XDG_CONFIG_HOME", (home / ".config").string());
    auto none = desktop_folder(home.path());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Could not find the desktop folder.");

    fs::create_directories(home / "Desktop");
    EXPECT_EQ(desktop_folder(home.path()), home / "Desktop");

    fs::create_directories(home / "Schreibtisch");
    // The setting now wins although home/Desktop still exists, and $HOME in it is replaced by the
    // home passed in.
    kit::write_file(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(desktop_folder(home.path()), home / "Schreibtisch");
    // An empty home fails even with the setting file still in place.
    EXPECT_FALSE(desktop_folder(""));
}

TEST(Meminfo, TotalInBytes) {
    // The MemTotal line may stand anywhere and needs no line end. Its kB are units of 1024 bytes,
    // so 2048 kB is 2097152 bytes. A missing line and a value that is no number both give nullopt.
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"MemTotal:       16318412 kB\nMemFree:  1 kB\n", 16318412ull * 1024},
        {"MemFree: 1 kB\nMemTotal: 2048 kB", 2048ull * 1024},
        {"MemFree: 1 kB\n", std::nullopt},
        {"MemTotal: lots\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(meminfo_total_bytes(c.text), c.want) << c.text;
    // 16318412 kB is 15935.94 MiB: whole mebibytes, rounded down.
    EXPECT_EQ(*meminfo_total_bytes("MemTotal: 16318412 kB\n") >> 20, 15935u);
    // This reads the machine running the test, so only a value above zero can be expected.
    EXPECT_GT(system_ram_mb(), 0u);
}

// ---- through the real dispatcher ------------------------------------------------------------------

std::string profiles_json() {
    // The key inst1 is the id the command looks up; the name Survival becomes the file name.
    return R"({"profiles":{"inst1":{"name":"Survival","created":"2024-01-01T00:00:00Z","lastVersionId":"1.20.1"}},)"
           R"("clientToken":"t","authenticationDatabase":{},"launcherVersion":{"name":"Morvex","format":1}})";
}

TEST(CreateDesktopShortcutCommand, FindsTheInstanceAndTheDesktop) {
    kit::TempDir t;
    fs::path home = t / "home";
    fs::path app = home / ".local/share/dev.morvex.launcher";
    fs::create_directories(app);
    kit::write_file(app / "launcher_profiles.json", profiles_json());
    std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", (home / ".config").string()}};

    // The instance exists but no desktop folder does yet. A failure ends with exit code 1 and the
    // bare message as output, while the success further down prints the path as a JSON string.
    auto no_desk = kit::invoke(home, "cmd_create_desktop_shortcut", R"({"instanceId":"inst1"})", {}, env);
    EXPECT_EQ(no_desk.exit_code, 1);
    EXPECT_EQ(no_desk.out, "Could not find the desktop folder.");

    // Made before the unknown id is tried, so that the id is the only thing left to refuse.
    fs::create_directories(home / "Desktop");
    auto unknown = kit::invoke(home, "cmd_create_desktop_shortcut", R"({"instanceId":"nope"})", {}, env);
    EXPECT_EQ(unknown.out, "Instance nope not found");

    std::string args = R"({"instanceId":"inst1","iconPngs":[")" + b64(png(32, 32)) + R"("]})";
    auto ok = kit::invoke(home, "cmd_create_desktop_shortcut", args, {}, env);
    ASSERT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out, "\"" + (home / "Desktop" / "Survival.desktop").string() + "\"");
    std::string text = kit::read_file(home / "Desktop" / "Survival.desktop");
    EXPECT_NE(text.find(" --launch \"inst1\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=" + (app / "shortcut-icons" / "inst1").string() + "/shortcut-"), std::string::npos);

    // A string where a list belongs fails, and the message names the argument.
    auto bad = kit::invoke(home, "cmd_create_desktop_shortcut", R"({"instanceId":"inst1","iconPngs":"x"})", {}, env);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("iconPngs"), std::string::npos);
}

// A shortcut killed before its rename leaves its partial entry on the desktop; the next shortcut
// takes it away once its owner has ended, and leaves a live one's alone.
TEST(CreateDesktopShortcut, AnEndedOwnersPartialEntryGoesWithTheNext) {
    Desk d;
    const fs::path entry = d.places.desktop / "Survival.desktop";
    // The child ends through _exit, so no destructor runs on its copies of half and d, just as if
    // it had been killed. The waitpid below waits for it and also reaps it; until then its process
    // id would still exist.
    pid_t gone = ::fork();
    if (gone == 0) {
        auto half = paths::make_partial_file(paths::partial_path(entry));
        if (!half) ::_exit(1);
        kit::write_file(half->path, "[Desktop Entry]\nName=half");
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    // Owned by this process, which is still running. The file must survive although its descriptor
    // is closed before the shortcut is made, so an open descriptor is not what marks it as live.
    auto written = paths::make_partial_file(paths::partial_path(d.places.desktop / "Other.desktop"));
    ASSERT_TRUE(written) << written.error();
    ::close(written->fd);
    const fs::path live = written->path;
    kit::write_file(live, "being written");
    ASSERT_TRUE(create_desktop_shortcut({"inst1", "Survival", std::nullopt}, std::nullopt, d.places));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d.places.desktop)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order. The expected list relies on the partial name
    // sorting before "Survival.desktop".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{live.filename(), "Survival.desktop"}));
}

TEST(SystemRamCommand, AnswersWholeMebibytes) {
    kit::TempDir t;
    auto r = kit::invoke(t / "home", "cmd_get_system_ram_mb");
    ASSERT_EQ(r.exit_code, 0);
    // Compared with a direct call on the same machine, as the amount is not known beforehand; the
    // output is the bare number.
    EXPECT_EQ(r.out, std::to_string(system_ram_mb()));
}

}  // namespace
