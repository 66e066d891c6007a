/*
 * Checks, with tables of input and expected result, what four text helpers accept or produce:
 * relative paths, single file names, JVM argument lines and simple names. Each test owns its table
 * and shares no state with the others. A failing row is identified by its input text, so a new
 * rule needs only a new row.
 */
#include <gtest/gtest.h>

#include "records/names.hpp"

// Device names are matched on the part before the first dot, ignoring case and trailing blanks:
// "Aux.tar.gz" and "con .log" are refused, while "console.txt" and "com10" pass.
TEST(SafeRelativePath, AcceptsAndRefuses) {
    struct Case {
        std::string in;
        bool want;
    } cases[] = {
        {"mods/a.jar", true},
        {"a/.b", true},
        {"é/ü.txt", true},
        {" con", true},          // leading blank: not a device name
        {"console.txt", true},
        {"com10", true},
        {"", false},
        {"a//b", false},
        {"/a", false},
        {"a/", false},
        {"a/./b", false},
        {"a/../b", false},
        {".", false},
        {"a.", false},
        {"a ", false},
        {"a\tb", false},
        {"a\xC2\x85" "b", false},  // U+0085
        {"a\\b", false},
        {"c:x", false},
        {"a*b", false},
        {"a|b", false},
        {"con.txt", false},
        {"Aux.tar.gz", false},
        {"lpt0", false},
        {"con .log", false},
        {"CONOUT$", false},
        {std::string(1024, 'a'), true},
        {std::string(1025, 'a'), false},
    };
    for (const auto& c : cases) {
        // Cut short because the two length rows hold over a thousand characters.
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(records::is_safe_relative_path(c.in), c.want);
    }
}

// Colons pass here, unlike in relative paths. The explicit length 3 keeps the NUL byte inside the
// string.
TEST(ValidateFileName, RefusesPathsAndDots) {
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"a.jar", true}, {"x:y.jar", true}, {".hidden.zip", true},
        {"", false}, {".", false}, {"..", false}, {"a..b.jar", false},
        {"a/b.jar", false}, {"a\\b.jar", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = records::validate_file_name(c.in);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Invalid filename: " + c.in);
        }
    }
}

// Quotes join text and vanish, and a quoted nothing still counts as an argument: `""` gives one
// empty string, empty input gives none. An unclosed quote runs to the end.
TEST(SplitJvmArguments, Quoting) {
    using V = std::vector<std::string>;
    struct Case {
        std::string in;
        V want;
    } cases[] = {
        {"-Xss1M -Dfoo=bar", {"-Xss1M", "-Dfoo=bar"}},
        {"  -a\t\n-b  ", {"-a", "-b"}},
        {"-Dname=\"a b\"", {"-Dname=a b"}},
        {"'-Dx=it\"s'", {"-Dx=it\"s"}},
        {"\"it's\"", {"it's"}},
        {"a\"\"b", {"ab"}},
        {"\"\"", {""}},
        {"'' x", {"", "x"}},
        {"a\u00a0b\u3000c", {"a", "b", "c"}},
        {"\"a\u00a0b\"", {"a\u00a0b"}},
        {"\"unterminated x", {"unterminated x"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(records::split_jvm_arguments(c.in), c.want);
    }
}

// The limit is 64 characters, and two dots in a row are refused anywhere.
TEST(SimpleName, Table) {
    for (std::string ok : {std::string("1.20.1"), std::string("0.15.11"), std::string("47.2.0"), std::string("1.20.1-rc1"), std::string("1.20 Pre 1"), std::string(64, 'a')})
        EXPECT_TRUE(records::is_valid_simple_name(ok)) << ok;
    for (std::string bad : {std::string("1.20/1"), std::string(".."), std::string("a..b"), std::string(), std::string("a:b"), std::string(65, 'a')})
        EXPECT_FALSE(records::is_valid_simple_name(bad)) << bad;
}
