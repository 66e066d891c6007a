/*
 * Pins down the orderings used for text and version strings, and the helpers that keep lists
 * sorted without duplicates. Most tests feed pairs or lists from a table to one comparison and
 * check its sign or the sorted result. Text is given as raw UTF-8 bytes, because several
 * expectations depend on byte values.
 */
#include <gtest/gtest.h>

#include "lib/sort.hpp"

using Texts = std::vector<std::string>;

namespace {
Texts sorted_ignoring_case(Texts v) {
    // The declared return type hands back a reference; without it the lambda would return a copy
    // of each string.
    lib::stable_sort_ignore_case(v, [](const std::string& s) -> const std::string& { return s; });
    return v;
}
// Comparisons promise only a sign, so results are reduced to -1, 0 or 1 before they meet the
// tables.
int sign(auto ord) { return ord < 0 ? -1 : ord > 0 ? 1 : 0; }
}  // namespace

TEST(SortOrders, ByteOrder) {
    // Capitals (Z is 0x5a) come before small letters (a is 0x61), "mod10" comes before "mod2"
    // because 1 is below 2, and the leading byte 0xc3 must count as unsigned to land last.
    Texts v{"alpha", "Zeta", "mod2", "mod10", "\xc3\x84nderung", "Zebra", "apfel", ""};
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return lib::compare_bytes(a, b) < 0; });
    EXPECT_EQ(v, (Texts{"", "Zebra", "Zeta", "alpha", "apfel", "mod10", "mod2", "\xc3\x84nderung"}));
}

// Strings that differ only in case are equal, so they keep their input order.
TEST(SortOrders, IgnoringCaseSortsAndKeepsTies) {
    struct Case {
        Texts in, want;
    } cases[] = {
        {{"Zeta", "alpha", "Beta"}, {"alpha", "Beta", "Zeta"}},
        {{"sodium", "Sodium", "SODIUM"}, {"sodium", "Sodium", "SODIUM"}},
        {{"\xc3\x84rger", "Zebra", "apfel"}, {"apfel", "Zebra", "\xc3\x84rger"}},
        {{"mod2.jar", "mod10.jar"}, {"mod10.jar", "mod2.jar"}},
        {{}, {}},
        {{"One"}, {"One"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted_ignoring_case(c.in), c.want);
}

// Lower-casing looks at the whole word: a sigma at the end becomes ς (cf 82), which sorts below σ
// (cf 83), hence -1 against the spelling with σ.
TEST(SortOrders, CompareIgnoreCaseUsesFullLowerCaseMapping) {
    struct Case {
        std::string a, b;
        int want;
    } cases[] = {
        {"Sodium", "sodium", 0},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0},                 // É equals é
        {"\xc3\xa9", "e", 1},                                           // é is not folded to e
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83", -1},  // ΟΔΟΣ -> οδος with final ς
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", 0},
        {"\xc4\xb0", "i\xcc\x87", 0},                                   // İ -> i + U+0307
        {"\xc3\x9f", "ss", 1},                                          // ß stays ß (no folding)
        {"", "", 0},
        {"", "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(sign(lib::compare_ignore_case(c.a, c.b)), c.want);
    }
    // Sigma inside a word stays small sigma.
    EXPECT_EQ(lib::lowercase_full("\xce\xa3\xce\x91\xce\xa3\xce\x91"), "\xcf\x83\xce\xb1\xcf\x83\xce\xb1");
}

// Text is split at dots, and a part that isn't entirely a number within 32 bits is dropped while
// the rest stay: "1.20-pre1" gives {1}, and "1.4294967296.2" gives {1, 2}. A leading plus is
// accepted, a minus is not.
TEST(SortOrders, VersionNumbers) {
    struct Case {
        std::string text;
        std::vector<std::uint32_t> want;
    } cases[] = {
        {"1.20.1", {1, 20, 1}}, {"1.20-pre1", {1}},        {"24w14a", {}},     {"1..2", {1, 2}},
        {"+3.04", {3, 4}},      {"", {}},                  {"rd-132211", {}},  {"1.4294967296.2", {1, 2}},
        {"4294967295", {4294967295u}}, {"-1.2", {2}},      {"+.5", {5}},       {"1.+", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lib::version_numbers(c.text), c.want);
    }
}

TEST(SortOrders, VersionComparisons) {
    struct Case {
        std::string a, b;
        // The dotted order pads missing parts with zero and ignores a fourth part. The numeric
        // order compares whole lists, where a shorter prefix is smaller: {1, 21} is below {1, 21,
        // 0}.
        int dotted, numeric;
    } cases[] = {
        {"1.21", "1.21.0", 0, -1},
        {"1.21.1", "1.21", 1, 1},
        {"1.20", "1.20.1", -1, -1},
        {"1.20-pre1", "1.19.4", -1, -1},
        {"24w14a", "0.0.0", 0, -1},
        {"1.2.3.4", "1.2.3.5", 0, -1},
        {"1.10", "1.9", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(sign(lib::compare_dotted_versions(c.a, c.b)), c.dotted);
        EXPECT_EQ(sign(lib::compare_numeric_versions(c.a, c.b)), c.numeric);
    }
    Texts v{"24w14a", "1.19.4", "1.20", "1.20-pre1", "1.20.1"};
    // Newest first. "1.20-pre1" shrinks to {1} and so falls below 1.19.4, and "24w14a" has no
    // numbers at all and ends up last.
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return lib::compare_numeric_versions(a, b) > 0; });
    EXPECT_EQ(v, (Texts{"1.20.1", "1.20", "1.19.4", "1.20-pre1", "24w14a"}));
}

TEST(SortOrders, UniqueListsAndSortedInsertion) {
    Texts v{"b", "a", "b", "C", "a"};
    lib::sort_unique(v);
    EXPECT_EQ(v, (Texts{"C", "a", "b"}));
    Texts deps;
    // The second "sodium" changes nothing. Order is by bytes, so the capital in "Iris" puts it
    // first.
    for (auto s : {"sodium", "fabric-api", "sodium", "Iris"}) lib::insert_sorted_unique(deps, s);
    EXPECT_EQ(deps, (Texts{"Iris", "fabric-api", "sodium"}));
}
