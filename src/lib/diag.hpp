#pragma once
// One line on stderr with the area's bracketed prefix. Never pass a token, key or password.
#include <fmt/format.h>

#include <string_view>

namespace lib {

void diag_line(std::string_view prefix, std::string_view text);

template <class... Args>
void diag(std::string_view prefix, fmt::format_string<Args...> f, Args&&... args) {
    diag_line(prefix, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace lib
