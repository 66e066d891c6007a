#include "net/net.hpp"
#include "platform/platform.hpp"
#include "share/mod/mod.hpp"

namespace share::mod {

// The start-up hand-over in src/platform needs the same rules before any area is set up, so the
// one implementation lives there and this is the sharing side's name for it.
std::optional<std::string> normalize_share_code(std::string_view text) { return platform::normalize_share_code(text); }

std::optional<std::string> share_code_from_args(const std::vector<std::string>& args) {
    return platform::share_code_from_args(platform::Args(args.begin(), args.end()));
}

std::string display_share_code(std::string_view code) {
    if (code.size() != 10) return std::string(code);
    return std::string(code.substr(0, 5)) + "-" + std::string(code.substr(5));
}

// The share site and the share service are one origin.
std::string share_link(std::string_view code) { return net::base_url("SHARE_SERVICE") + "/p/" + display_share_code(code); }

std::string share_api_url(std::string_view path) {
    return net::base_url("SHARE_SERVICE") + std::string(net::kShareApiPath) + std::string(path);
}

std::string session_server_url(std::string_view path) { return net::base_url("SESSION_SERVER") + std::string(path); }

}  // namespace share::mod
