#include <gtest/gtest.h>

#include "lib/json.hpp"

namespace {
struct Sample {
    std::string id;
    std::optional<std::string> icon;
    std::uint32_t width = 854;
};
}  // namespace

template <>
struct lib::Codec<Sample> : lib::RecordCodec<lib::Codec<Sample>, Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::make_tuple(lib::required("id", &Sample::id), lib::optional("icon", &Sample::icon),
                                                   lib::defaulted("width", &Sample::width));
};

TEST(RecordCodec, OneFieldListReadsAndWrites) {
    struct Case {
        std::string in;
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
