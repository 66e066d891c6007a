#pragma once
// The orders that lists are put in before they leave the back end: byte order of text, text
// compared ignoring case, and the two comparisons of version texts. Every sort is stable.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

// Byte order of UTF-8 text: unsigned bytes, a prefix first ("Zeta" < "alpha", "mod10" < "mod2").
inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);  // char_traits<char>::compare compares as unsigned char
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The full Unicode lower-case form (multi-character mappings and the final-sigma rule included).
std::string lowercase_full(std::string_view text);

// Compares the full lower-case forms in byte order: "Sodium" equals "sodium", "É" equals "é",
// "é" differs from "e", digits are not numbers.
std::weak_ordering compare_ignore_case(std::string_view a, std::string_view b);

// The unsigned 32-bit numbers of the "."-separated pieces of `text`, skipping pieces that are not
// such a number: "1.20.1" -> 1,20,1; "1.20-pre1" -> 1; "+3.04" -> 3,4; "24w14a" -> none.
std::vector<std::uint32_t> version_numbers(std::string_view text);

// Compares the first three numbers, missing ones as 0 ("1.21" == "1.21.0").
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b);

// Compares all numbers; a list that begins the other is smaller ("1.20" < "1.20.1").
std::strong_ordering compare_numeric_versions(std::string_view a, std::string_view b);

// Sorts texts ascending in byte order and keeps each distinct one once.
void sort_unique(std::vector<std::string>& items);

// Adds `value` unless an equal one is there, keeping the list sorted in byte order.
void insert_sorted_unique(std::vector<std::string>& items, std::string value);

// Stable sort by a text key ignoring case, each key's lower-case form built once.
template <class T, class Key>
void stable_sort_ignore_case(std::vector<T>& items, Key key) {
    if (items.size() < 2) return;
    std::vector<std::string> forms;
    forms.reserve(items.size());
    for (const auto& item : items) forms.push_back(lowercase_full(std::invoke(key, item)));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return forms[x] < forms[y]; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (auto i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace lib
