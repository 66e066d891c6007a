#pragma once
// Fallible operations return their value or the user-facing error text.
#include <expected>
#include <string>

namespace lib {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace lib
