// Game output into console lines: log4j XML events, plain prints, any split of the stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "launcher/launcher.hpp"

namespace {

using V = std::vector<std::string>;

// Sets the zone for the whole process and does not put it back; with it 1700000000123 prints as
// 22:13:20.
struct UtcClock {
    UtcClock() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Covers a CDATA section closed and reopened so that its text holds "]]>", entities in an
// attribute and in plain text, a CRLF line, and an event with no line break inside.
const std::string kStream =
    "plain start\n"
    "<log4j:Event logger=\"net.minecraft.client.Minecraft\" timestamp=\"1700000000123\" level=\"INFO\" "
    "thread=\"Render thread\">\n"
    "  <log4j:Message><![CDATA[Setting user: Steve]]></log4j:Message>\n"
    "</log4j:Event>\n"
    "<log4j:Event logger=\"x\" timestamp=\"1700000061000\" level=\"ERROR\" thread=\"Worker &amp; 1\">\n"
    "  <log4j:Message><![CDATA[two\nlines with ]]]]><![CDATA[> inside]]></log4j:Message>\n"
    "  <log4j:Throwable><![CDATA[java.lang.RuntimeException: boom\n\tat a.b(C.java:1)\n]]></log4j:Throwable>\n"
    "</log4j:Event>\n"
    "[STDOUT]: printed by a mod\r\n"
    "<log4j:Event logger=\"y\" timestamp=\"1700000062000\" level=\"WARN\" thread=\"main\">"
    "<log4j:Message>escaped &lt;b&gt; &#233;</log4j:Message></log4j:Event>\n"
    "tail without line end";

// Only an event's first line gets the time and thread prefix; further message lines and the
// throwable follow bare, and the throwable's last line break adds no empty line.
const V kWant{
    "plain start",
    "[22:13:20] [Render thread/INFO]: Setting user: Steve",
    "[22:14:21] [Worker & 1/ERROR]: two",
    "lines with ]]> inside",
    "java.lang.RuntimeException: boom",
    "\tat a.b(C.java:1)",
    "[STDOUT]: printed by a mod",
    "[22:14:22] [main/WARN]: escaped <b> \u00e9",
    "tail without line end",
};

V run(const std::vector<std::string>& chunks) {
    launcher::ConsoleParser p;
    V out;
    for (const auto& c : chunks)
        for (auto& l : p.feed(c)) out.push_back(std::move(l));
    // `finish` hands over what no line end has closed, here the tail.
    for (auto& l : p.finish()) out.push_back(std::move(l));
    return out;
}

TEST(ConsoleParser, EventsAndPlainLinesInOneRead) {
    UtcClock utc;
    EXPECT_EQ(run({kStream}), kWant);
}

TEST(ConsoleParser, AnySplitOfTheStreamGivesTheSameLines) {
    UtcClock utc;
    for (std::size_t cut = 1; cut < kStream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(run({kStream.substr(0, cut), kStream.substr(cut)}), kWant);
    }
    // One byte per read cuts the tags, entities and "]]>" at all their places at once.
    std::vector<std::string> bytes;
    for (char c : kStream) bytes.emplace_back(1, c);
    EXPECT_EQ(run(bytes), kWant);
}

TEST(ConsoleParser, LinesAreSentAsSoonAsTheyAreComplete) {
    launcher::ConsoleParser p;
    EXPECT_EQ(p.feed("first\nsec"), V{"first"});
    EXPECT_EQ(p.feed("ond\n<log4j:Event level=\"INFO\" thread=\"t\" timestamp=\"0\"><log4j:Mes"), V{"second"});
    // Only the count is compared, since the printed time depends on the zone, which this test does
    // not set.
    EXPECT_EQ(p.feed("sage><![CDATA[m]]></log4j:Message></log4j:Event>").size(), 1u);
}

TEST(ConsoleParser, AnEventThatNeverClosesIsShownAsItCame) {
    launcher::ConsoleParser p;
    // An open event is held back whole, so nothing comes out before `finish`.
    EXPECT_TRUE(p.feed("<log4j:Event level=\"INFO\">\n<log4j:Message>cut").empty());
    EXPECT_EQ(p.finish(), (V{"<log4j:Event level=\"INFO\">", "<log4j:Message>cut"}));
}

}  // namespace
