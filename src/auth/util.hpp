#pragma once
// Helpers private to the auth area.
#include <string>
#include <string_view>

namespace auth {

// Base64 with the URL alphabet and no padding (PKCE, state).
std::string base64url(std::string_view bytes);

}  // namespace auth
