# cmake -DIN=<en-us.json> -DOUT=<file.cpp> -P embed_locale.cmake
# Writes `locale::detail::builtin_en_us()` holding IN with CR LF line ends and a final line end.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "^0xef,0xbb,0xbf," "" bytes "${bytes}")
string(REPLACE "0x0d,0x0a," "0x0a," bytes "${bytes}")
string(REPLACE "0x0a," "0x0d,0x0a,\n" bytes "${bytes}")
if(NOT bytes MATCHES "0x0d,0x0a,\n$")
  string(APPEND bytes "0x0d,0x0a,\n")
endif()
file(WRITE "${OUT}.tmp"
"// Generated from ui/i18n/en-us.json at build time; do not edit.
#include <string_view>

namespace locale::detail {
namespace {
const unsigned char kEnUs[] = {
${bytes}};
}  // namespace
std::string_view builtin_en_us() { return {reinterpret_cast<const char*>(kEnUs), sizeof kEnUs}; }
}  // namespace locale::detail
")
file(RENAME "${OUT}.tmp" "${OUT}")
