/*
 * Builds the policy header for HTML pages, tells the page's own addresses from foreign ones,
 * judges shell commands by name and decodes URL paths. The functions share no state and do not
 * call each other; the bridge asks shell_command_access first and turns a refusal into text with
 * access_error.
 */
#include "shell/config.hpp"

#include <fmt/format.h>

#include <optional>

namespace shell {

std::string content_security_policy(std::span<const std::string_view> page_hashes) {
    std::string script_src = "'self'";
    // Each hash comes already quoted, so a space is enough to part them; with no hashes script-src
    // stays 'self' and inline scripts do not run.
    for (auto h : page_hashes) script_src += " " + std::string(h);
    return fmt::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "img-src 'self' data: blob: https: asset: {} http://textures.minecraft.net; media-src https:; "
        "connect-src 'self' asset: {} data: blob:; "
        "frame-src https://www.youtube.com https://www.youtube-nocookie.com; object-src 'none'; base-uri 'none'; "
        "form-action 'none'",
        script_src, kAssetOrigin, kAssetOrigin);
}

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    auto rest = uri.substr(kPageOrigin.size());
    // "morvex-app://localhost.evil/" or "...localhost:8080" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Access shell_command_access(std::string_view cmd) {
    static constexpr std::string_view allowed[] = {
        "plugin:window|minimize",        "plugin:window|toggle_maximize", "plugin:window|close",
        "plugin:window|hide",            "plugin:window|show",            "plugin:window|start_dragging",
        "plugin:window|set_close_guard", "plugin:dialog|open",            "plugin:dialog|save",
        "plugin:clipboard|read_text",    "plugin:clipboard|write_text",   "plugin:clipboard|write_image",
        "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:process|restart",  "plugin:opener|open_url",
    };
    // Full names go first: "plugin:window|minimize" also begins with "plugin:window|" and would be
    // refused by the prefix test below.
    for (auto a : allowed)
        if (cmd == a) return Access::Allowed;
    // Services the shell has but does not grant to the page.
    static constexpr std::string_view known_plugins[] = {"plugin:window|", "plugin:dialog|", "plugin:clipboard|",
                                                        "plugin:updater|", "plugin:process|", "plugin:opener|",
                                                        "plugin:deep-link|", "plugin:fs|", "plugin:http|"};
    // The bar is part of the prefix, so "plugin:fs|x" is NotAllowed while "plugin:fsx|x" falls
    // through to NotFound.
    for (auto p : known_plugins)
        if (cmd.starts_with(p)) return Access::NotAllowed;
    return Access::NotFound;
}

std::string access_error(Access a, std::string_view cmd) {
    if (a == Access::NotAllowed) return fmt::format("Command {} not allowed by ACL", cmd);
    return fmt::format("Command {} not found", cmd);
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Two characters must follow the sign: for "%4", i + 2 equals the size 2, and decoding
            // stops before reading past the end.
            if (i + 2 >= s.size()) return std::nullopt;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding happens once: "%2541" becomes "%41",
            // not "A".
            c = char(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so a raw NUL and "%00" are both refused.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

}  // namespace shell
