/*
 * Table tests for the two name checks: one judges a relative path with folders, the other a single
 * file name and the error it gives.
 */
#include <gtest/gtest.h>

#include "instance/names.hpp"

// A device name is refused with any extension, in any case and with a blank before the dot, as in
// "con .log"; "com10" has one digit too many to be one. The longest path accepted is 1024 bytes.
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
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(instance::is_safe_relative_path(c.in), c.want);
    }
}

// Looser than the path check about colons, but two dots in a row are refused even inside a name.
// The explicit length 3 keeps the zero byte in the string.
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
        auto r = instance::validate_file_name(c.in);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Invalid filename: " + c.in);
        }
    }
}
