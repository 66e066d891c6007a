// Instance <-> stored profile.
#include <gtest/gtest.h>

#include "profiles/profiles.hpp"

using namespace profiles;

namespace {

// Fills nearly all optional parts, so a field lost in conversion shows up as a difference. The
// creation time has a single nanosecond to expose rounding, and the notes are empty but present,
// which must not turn into absent.
Instance sample() {
    Instance i;
    i.id = "abc";
    i.name = "Mine";
    i.minecraftVersion = "1.20.1";
    i.loader = ModLoader::Neoforge;
    i.loaderVersion = "21.0.1";
    i.icon = "data:image/png;base64,AA==";
    i.createdAt = *lib::DateTime::parse("2024-05-01T10:20:30.000000001Z");
    i.lastPlayed = *lib::DateTime::parse("2025-01-02T03:04:05.123456Z");
    i.playTimeSeconds = 42;
    // The Java path is left out on purpose: settings can exist without one.
    i.javaSettings = JavaSettings{std::nullopt, 1024, 4096, {"-Xss2M", "-Dfoo=bar"}};
    i.notes = "";
    i.group = "G";
    i.window = records::GameWindow{800, 600, true};
    i.modpack = records::ModpackSource{"p", "v", "1.0", std::nullopt};
    i.share = records::ShareSource{"c", "n", "o", 3, "srv"};
    i.published = records::PublishedShare{"pc", 9};
    i.lastSession = records::LastSession{60, *lib::DateTime::parse("2025-01-02T04:04:05Z"), false};
    i.mods.push_back(records::default_content_meta("x.jar"));
    return i;
}

}  // namespace

TEST(Conversion, RoundTripKeepsEverythingButMods) {
    Instance in = sample();
    Profile p = profile_from_instance(in);
    // The id is passed in separately because the profile does not hold it.
    Instance back = instance_from_profile("abc", p);
    EXPECT_TRUE(back.mods.empty());
    // Mods are not carried by the profile, so they are cleared from the original before the two
    // are compared.
    in.mods.clear();
    EXPECT_EQ(back, in);
}

TEST(Conversion, StoredDatesUsePlusZeroOffset) {
    // Times are converted to UTC and written with an explicit offset: 12:20:30.5+02:00 becomes
    // 10:20:30.500+00:00. The fraction is padded to a group of three digits, or nine where needed,
    // and left out when zero.
    struct Case {
        std::string_view created, stored;
    } cases[] = {
        {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30+00:00"},
        {"2024-05-01T10:20:30.120Z", "2024-05-01T10:20:30.120+00:00"},
        {"2024-05-01T10:20:30.000000001Z", "2024-05-01T10:20:30.000000001+00:00"},
        {"2024-05-01T12:20:30.5+02:00", "2024-05-01T10:20:30.500+00:00"},
    };
    for (auto c : cases) {
        Instance i = sample();
        i.createdAt = *lib::DateTime::parse(c.created);
        EXPECT_EQ(profile_from_instance(i).created, c.stored) << c.created;
    }
}

TEST(Conversion, StoredProfileFields) {
    Instance i = sample();
    Profile p = profile_from_instance(i);
    EXPECT_EQ(p.type, "custom");
    EXPECT_FALSE(p.gameDir);
    EXPECT_FALSE(p.javaDir);  // settings without a path
    EXPECT_EQ(p.javaArgs, "-Xss2M -Dfoo=bar");
    EXPECT_TRUE(p.morvex.mods.empty());

    // An empty argument list gives an empty text, whereas missing settings give no text at all, as
    // the last block shows. The two cases must stay distinct.
    i.javaSettings->extraJvmArgs.clear();
    i.javaSettings->javaPath = "/j";
    p = profile_from_instance(i);
    EXPECT_EQ(p.javaArgs, "");
    EXPECT_EQ(p.javaDir, "/j");

    i.javaSettings.reset();
    i.lastPlayed.reset();
    p = profile_from_instance(i);
    EXPECT_FALSE(p.javaArgs);
    EXPECT_FALSE(p.javaDir);
    EXPECT_FALSE(p.lastUsed);
}

TEST(Conversion, ProfileTextsThatDoNotParse) {
    Profile p;
    p.name = "other";
    p.type = "latest-release";
    p.lastVersionId = "1.21";
    p.javaDir = "/ignored";
    // An unreadable creation date falls back to the current time, while an unreadable or empty
    // last-used date means never played. The last row shows that a lower-case z and a space
    // instead of the T are both accepted.
    struct Case {
        std::string created;
        std::optional<std::string> last;
        bool created_now, played;
    } cases[] = {
        {"yesterday", std::nullopt, true, false},
        {"2024-05-01T10:00:00+02:00", "", false, false},
        {"2024-05-01T08:00:00Z", "garbage", false, false},
        {"2024-05-01T08:00:00z", "2024-05-01 09:00:00+01:00", false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.created);
        p.created = c.created;
        p.lastUsed = c.last;
        // Taken before the conversion, so a creation time that falls back to now cannot be
        // earlier.
        auto before = lib::DateTime::now();
        Instance i = instance_from_profile("id", p);
        if (c.created_now) {
            EXPECT_GE(i.createdAt, before);
        } else {
            // The readable rows all name the same instant: 10:00 at +02:00 is 08:00 UTC.
            EXPECT_EQ(i.createdAt.z_text(), "2024-05-01T08:00:00Z");
        }
        EXPECT_EQ(i.lastPlayed.has_value(), c.played);
        EXPECT_EQ(i.loader, ModLoader::Vanilla);
        // `javaDir` is set, yet no Java settings appear: they are not rebuilt from the plain
        // profile fields.
        EXPECT_FALSE(i.javaSettings);
    }
}
