/*
 * Checks codecs that are declared as a list of fields rather than written by hand. One tuple per
 * type drives both directions: JSON is read into a record and written back, so a single string
 * comparison covers defaults, key order and error text. Sample relies on its member initialisers,
 * Window supplies its own starting value, and Row goes through a base used here for writing only.
 */
#include <gtest/gtest.h>

#include "lib/json.hpp"

namespace {
struct Sample {
    std::string id;
    std::optional<std::string> icon;
    std::uint32_t width = 854;
};
// A record whose read starts from a value of its own, and a record that is only written.
struct Window {
    std::string title;
    std::uint32_t width = 0;
};
struct Row {
    std::uint64_t size = 0;
    std::optional<std::string> name;
};
}  // namespace

template <>
struct lib::Codec<Sample> : lib::RecordCodec<lib::Codec<Sample>, Sample> {
    static constexpr std::string_view name = "Sample";
    // The tuple order is the order of written keys and of the elements in the array form, so
    // `["a",null,7]` is id, icon, width. Reordering it changes the output.
    static constexpr auto fields = std::make_tuple(lib::required("id", &Sample::id), lib::optional("icon", &Sample::icon),
                                                   lib::defaulted("width", &Sample::width));
};

template <>
struct lib::Codec<Window> : lib::RecordCodec<lib::Codec<Window>, Window> {
    static constexpr std::string_view name = "Window";
    static constexpr auto fields = std::make_tuple(lib::defaulted("title", &Window::title), lib::defaulted("width", &Window::width));
    // Reading begins from this value instead of a default-built Window, so `{}` gives width 1280
    // and not the member's 0.
    static Window start() { return {"untitled", 1280}; }
};
template <>
struct lib::Codec<Row> : lib::ViewCodec<lib::Codec<Row>, Row> {
    // Name is listed before size, the reverse of the struct, to show that output follows this list
    // and not the member order.
    static constexpr auto fields = std::make_tuple(lib::optional("name", &Row::name), lib::required("size", &Row::size));
};

TEST(RecordCodec, OneFieldListReadsAndWrites) {
    struct Case {
        std::string in;
        // Holds the record written back on success, or the message on failure. Unknown keys such
        // as "extra" are gone after the round trip, and absent ones appear with their defaults.
        std::string out_or_error;
    } cases[] = {
        {R"({"id":"a"})", R"({"id":"a","icon":null,"width":854})"},
        {R"({"width":5,"id":"a","icon":"x","extra":[1]})", R"({"id":"a","icon":"x","width":5})"},
        {R"(["a",null,7])", R"({"id":"a","icon":null,"width":7})"},
        {R"({"icon":null})", "missing field `id`"},
        {R"({"id":"a","width":null})", "invalid type: null, expected u32"},
        {R"({"id":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = lib::read<Sample>(lib::Json::parse(c.in));
        EXPECT_EQ(r ? lib::compact(lib::write(*r)) : r.error(), c.out_or_error);
    }
}

TEST(RecordCodec, ReadStartsFromTheRecordsOwnStartValue) {
    struct Case {
        std::string in;
        std::string out_or_error;
    } cases[] = {
        {"{}", R"({"title":"untitled","width":1280})"},
        {R"({"width":5})", R"({"title":"untitled","width":5})"},
        {R"(["t"])", "invalid length 1, expected struct Window with 2 elements"},
        {R"({"title":null})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = lib::read<Window>(lib::Json::parse(c.in));
        EXPECT_EQ(r ? lib::compact(lib::write(*r)) : r.error(), c.out_or_error);
    }
}

TEST(RecordCodec, ViewWritesItsListInOrder) {
    // The braces follow the struct, size first, while the output puts name first. An empty
    // optional is written as null, not left out.
    EXPECT_EQ(lib::compact(lib::write(Row{7, std::nullopt})), R"({"name":null,"size":7})");
    EXPECT_EQ(lib::compact(lib::write(std::vector<Row>{{1, "a"}})), R"([{"name":"a","size":1}])");
}
