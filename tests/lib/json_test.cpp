/*
 * Checks how JSON becomes a typed record and how its errors are worded, then covers syntax errors,
 * JSON output, date text and UTF-8 checks. The codec for Rec drives the reading tests: a table
 * supplies input, one of two small helpers reads it and flattens the result to a single string,
 * and that string is compared with the wanted text. Values already in memory give messages without
 * a position, while raw text goes through another entry point that adds line and column. The
 * remaining tests call the library directly and share no state.
 */
#include <gtest/gtest.h>

#include "lib/datetime.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"

namespace {

// The order must match kKindNames, because the codec casts an index in that array straight to this
// type.
enum class Kind { mod, resourcepack, shaderpack };
// "shaderpack" is at index 2, so it reads as Kind::shaderpack. Inserting a name in only one of the
// two lists would shift the meaning of those after it.
constexpr std::string_view kKindNames[] = {"mod", "resourcepack", "shaderpack"};

// A record with one field of each reading rule: required, optional, default, list, enumeration.
struct Rec {
    std::string name;
    std::optional<std::string> icon;
    // Kept when the key is missing, but an explicit null is an error and does not fall back to 7.
    std::uint32_t count = 7;
    std::vector<std::string> tags;
    Kind kind = Kind::mod;
};

}  // namespace

template <>
struct lib::Codec<Rec> {
    // Fills a default-built Rec through references, so a member whose key is absent keeps its
    // initial value.
    static lib::Result<Rec> read(const lib::Json& v) {
        Rec x;
        lib::Record r(v, "Rec");
        // The order of these calls is part of the behaviour. An empty object reports `name`
        // because it comes first, and the array form takes its elements in the same order: `["a",
        // null, 3, [], "mod"]` is name, icon, count, tags, kind.
        r.req("name", x.name).opt("icon", x.icon).def("count", x.count).req("tags", x.tags);
        // With false the key may be left out, and kind then stays Kind::mod. The array form still
        // needs all five elements.
        r.custom("kind", false, [&x](const lib::Json& j) -> lib::Status {
            // Yields the position of the matching name, not the name itself. Matching is
            // case-sensitive: "Mod" is refused.
            auto i = lib::read_variant(j, "Kind", kKindNames);
            if (!i) return lib::fail(i.error());
            x.kind = static_cast<Kind>(*i);
            return {};
        });
        // The calls above don't stop at a failure; this is the one place where it surfaces, so x
        // must not be returned before this check.
        if (auto s = r.done(); !s) return lib::fail(s.error());
        return x;
    }
};

namespace {

// Turns success into "ok", so that good and bad inputs fit in one table with a single comparison.
std::string read_error(const lib::Json& v) {
    auto r = lib::read<Rec>(v);
    return r ? "ok" : r.error();
}
// Starts from raw text, so the messages also carry the line and column where reading stopped.
std::string text_error(std::string_view text) {
    auto r = lib::read_text<Rec>(text);
    return r ? "ok" : r.error();
}

}  // namespace

// A type error wins over a missing field: `{"count": "x"}` lacks both name and tags, yet the
// report is about the string. Among several type errors the first in the document wins, not the
// first declared, which needs a Json type that keeps keys in insertion order.
TEST(JsonRead, ValueMessages) {
    using J = lib::Json;
    struct Case {
        std::string name;
        // Braces holding pairs that start with a string make an object, other braces an array. The
        // case with 4294967296 is one past the largest 32-bit unsigned number, and 5.0 is refused
        // although it is whole.
        J in;
        std::string want;
    } cases[] = {
        {"first missing in declaration order", J::object(), "missing field `name`"},
        {"default key may be missing", J{{"name", "a"}}, "missing field `tags`"},
        {"wrong type", J{{"name", 5}, {"tags", J::array()}}, "invalid type: integer `5`, expected a string"},
        {"type errors in document order", J{{"tags", {1}}, {"name", 5}}, "invalid type: integer `1`, expected a string"},
        {"type error before missing", J{{"count", "x"}}, "invalid type: string \"x\", expected u32"},
        {"null for a default key fails", J{{"name", "a"}, {"tags", J::array()}, {"count", nullptr}},
         "invalid type: null, expected u32"},
        {"null for a required key fails", J{{"name", nullptr}, {"tags", J::array()}}, "invalid type: null, expected a string"},
        {"null optional is absent", J{{"name", "a"}, {"tags", J::array()}, {"icon", nullptr}}, "ok"},
        {"unknown keys skipped", J{{"name", "a"}, {"tags", J::array()}, {"zzz", {{"deep", {1, 2}}}}}, "ok"},
        {"negative", J{{"name", "a"}, {"tags", J::array()}, {"count", -1}}, "invalid value: integer `-1`, expected u32"},
        {"too large", J{{"name", "a"}, {"tags", J::array()}, {"count", 4294967296ull}},
         "invalid value: integer `4294967296`, expected u32"},
        {"fraction", J{{"name", "a"}, {"tags", J::array()}, {"count", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
        {"whole float", J{{"name", "a"}, {"tags", J::array()}, {"count", 5.0}}, "invalid type: floating point `5.0`, expected u32"},
        {"big float without exponent", J{{"name", "a"}, {"tags", J::array()}, {"count", 1e20}},
         "invalid type: floating point `100000000000000000000.0`, expected u32"},
        {"escapes in found text", J{{"name", "a"}, {"tags", J::array()}, {"count", "a\tb\x01\"\\"}},
         "invalid type: string \"a\\tb\\u{1}\\\"\\\\\", expected u32"},
        {"list of wrong type", J{{"name", "a"}, {"tags", "x"}}, "invalid type: string \"x\", expected a sequence"},
        {"not a record", J("x"), "invalid type: string \"x\", expected struct Rec"},
        {"array form; 3 is held as a signed number", J{"a", nullptr, 3, J::array(), "mod"}, "ok"},
        {"array too short", J{"a"}, "invalid length 1, expected struct Rec with 5 elements"},
        {"array too long", J{"a", nullptr, 3, J::array(), "mod", 9}, "invalid length 6, expected fewer elements in array"},
        {"array elements read before its length", J{5, nullptr, 3, J::array(), "mod", 9},
         "invalid type: integer `5`, expected a string"},
        {"unknown variant", J{{"name", "a"}, {"tags", J::array()}, {"kind", "Mod"}},
         "unknown variant `Mod`, expected one of `mod`, `resourcepack`, `shaderpack`"},
        {"variant not a string", J{{"name", "a"}, {"tags", J::array()}, {"kind", 5}},
         "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the loop's line number is the same for all of
        // them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(c.in), c.want);
    }
}

TEST(JsonRead, VariantListWording) {
    // The wording depends on the length of the list: one name stands alone, two are joined by
    // "or", and three, as in kKindNames, are introduced by "one of".
    constexpr std::string_view one[] = {"a"}, two[] = {"a", "b"};
    EXPECT_EQ(lib::read_variant(lib::Json("x"), "E", one).error(), "unknown variant `x`, expected `a`");
    EXPECT_EQ(lib::read_variant(lib::Json("x"), "E", two).error(), "unknown variant `x`, expected `a` or `b`");
}

// The column counts characters consumed so far on the line. In `{"name": 5, ...` the 5 is the
// tenth character, so a scalar is reported at its end. A map in the wrong place is reported before
// its brace is consumed: on the line `  "tags": {}` the brace is at column 11 and the message says
// 10. Two wordings also differ from the value reader: a variant that is a number, and an array
// that is too long.
TEST(JsonRead, TextMessagesCarryPositions) {
    struct Case {
        std::string name, in, want;
    } cases[] = {
        {"type error at the value's end", R"({"name": 5, "tags": []})",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"string value", R"({"name": "a", "tags": [], "count": "12"})",
         "invalid type: string \"12\", expected u32 at line 1 column 39"},
        {"missing at the closing brace", R"({"name": "a"})", "missing field `tags` at line 1 column 13"},
        {"duplicate at the repeated key", R"({"name":"a","name":"b","tags":[]})", "duplicate field `name` at line 1 column 18"},
        {"map where a list belongs, on line 3", "{\n  \"name\": \"a\",\n  \"tags\": {}\n}",
         "invalid type: map, expected a sequence at line 3 column 10"},
        {"nested element", "{\"name\": \"a\",\n \"tags\": [\"x\", true]}",
         "invalid type: boolean `true`, expected a string at line 2 column 19"},
        {"unknown variant", R"({"kind": "x", "name": "a", "tags": []})",
         "unknown variant `x`, expected one of `mod`, `resourcepack`, `shaderpack` at line 1 column 12"},
        {"variant not a string", R"({"kind": 5})", "expected value at line 1 column 10"},
        {"array form too short", R"(["a"])", "invalid length 1, expected struct Rec with 5 elements at line 1 column 5"},
        {"array form too long", R"(["a", null, 3, [], "mod", 9])", "trailing characters at line 1 column 27"},
        {"negative zero is zero", R"({"name": "a", "tags": [], "count": -0})", "ok"},
        {"escaped key matches", R"({"n\u0061me": "a", "tags": []})", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_error(c.in), c.want);
    }
}

// No record is involved here; the parser alone produces these messages. Input that ends early
// reports the last column read, which is 0 for empty text, and a newline starts the count again on
// the next line. Nesting fails at the 128th open bracket, so 200 brackets stop at column 128.
TEST(JsonRead, SyntaxErrors) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a", "EOF while parsing a string at line 1 column 2"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = lib::parse_text(c.in);
        // A fatal check, because error() may only be asked of a failed result. It ends the whole
        // test, so later cases don't run after it.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.want);
    }
    // Deep but within the limit, and every valid form, still parse.
    EXPECT_TRUE(lib::parse_text(std::string(100, '[') + std::string(100, ']')).has_value());
    auto ok = lib::parse_text(R"( {"a": [1, -2.5e3, "x\n\u00e9\ud83d\ude00", true, false, null, {}], "b": {"c": 0}} )");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)["a"][2], "x\n\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonWrite, PrettyAndCompact) {
    lib::Json doc = lib::Json::object();
    doc["dataDir"] = nullptr;
    doc["b"] = lib::Json::array({1, "x"});
    // Keys come out in the order they were added: "dataDir" stays ahead of "b", where an
    // alphabetical map would swap them.
    EXPECT_EQ(lib::pretty(doc), "{\n  \"dataDir\": null,\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}");
    EXPECT_EQ(lib::compact(doc), R"({"dataDir":null,"b":[1,"x"]})");
}

// The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing:
// .000 vanishes, .25 becomes .250 and .0001 becomes .000100. Offsets are turned into UTC, so
// 20:04:05+02:00 comes out as 18:04:05Z.
TEST(JsonDates, SubSecondDigitsOnlyWhenNeeded) {
    struct Case {
        std::string in, z;
    } cases[] = {
        {"2025-03-01T18:04:05Z", "2025-03-01T18:04:05Z"},
        {"2025-03-01T18:04:05.000Z", "2025-03-01T18:04:05Z"},
        {"2025-03-01T18:04:05.25Z", "2025-03-01T18:04:05.250Z"},
        {"2025-03-01T18:04:05.0001+00:00", "2025-03-01T18:04:05.000100Z"},
        {"2025-03-01T20:04:05.123456789+02:00", "2025-03-01T18:04:05.123456789Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto d = lib::DateTime::parse(c.in);
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_EQ(d->z_text(), c.z);
    }
}

TEST(Utf8, WellFormedOnly) {
    struct Case {
        std::string_view in;
        bool ok;
    } cases[] = {
        {"", true},           {"plain", true},        {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true},
        {"\xF0\x9F\x8E\xAE", true}, {"\xC0\xAF", false},  // overlong "/"
        {"\xED\xA0\x80", false},                           // surrogate
        {"\xF4\x90\x80\x80", false},                       // above U+10FFFF
        {"\xE2\x82", false},                               // cut off
        {"\xFF", false},
    };
    for (auto [in, ok] : cases) {
        // Bytes that aren't valid text are printed as escapes, which keeps the failure message
        // readable.
        SCOPED_TRACE(testing::PrintToString(std::string(in)));
        EXPECT_EQ(lib::is_valid_utf8(in), ok);
    }
}

// One U+FFFD (ef bf bd) stands for each bad byte, not for each broken sequence: the cut-off e2 82
// gives two, and the encoded surrogate ed a0 80 gives three before the intact x.
TEST(Utf8, LossyReplacesEachBadByte) {
    struct Case {
        // The literal "a\xff" "b" is split because a hex escape takes as many hex digits as
        // follow, and b is one of them.
        std::string_view in, want;
    } cases[] = {
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"ok \xC5\xBC", "ok \xC5\xBC"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(lib::lossy_utf8(in), want);
}
