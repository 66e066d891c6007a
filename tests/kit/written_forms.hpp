#pragma once
// The written forms of one record: what the program writes reads back and is written again byte
// for byte, the array form of the same values reads to the same record, and the shortest array
// form accepted is exactly the one given.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace kit {

struct WrittenForms {
    std::string written;   // two-space form, as the program writes it
    std::string array;     // the same values in the array form
    std::string shortest;  // the shortest array form accepted
    std::string shorter;   // the failure of `shortest` without its last element (unused for `[]`)
};

// `text` parsed, read and written again in the two-space form; "<error> " and the failure otherwise.
template <class T>
std::string rewritten(std::string_view text) {
    auto v = lib::parse_text(text);
    if (!v) return "<error> " + v.error();
    auto r = lib::read<T>(*v);
    return r ? lib::pretty(lib::write(*r)) : "<error> " + r.error();
}

template <class T>
void expect_written_forms(const WrittenForms& f) {
    EXPECT_EQ(rewritten<T>(f.written), f.written);
    EXPECT_EQ(rewritten<T>(f.array), f.written);
    auto shortest = rewritten<T>(f.shortest);
    EXPECT_FALSE(shortest.starts_with("<error>")) << shortest;
    auto shorter = lib::Json::parse(f.shortest);
    if (shorter.empty()) return;
    shorter.erase(shorter.size() - 1);
    EXPECT_EQ(rewritten<T>(lib::compact(shorter)), "<error> " + f.shorter);
}

}  // namespace kit
