#include <unistd.h>

#include "paths/files.hpp"
#include "platform/platform.hpp"

namespace platform {

std::optional<std::string> find_launch_argument(const Args& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--launch") continue;
        // Only the first --launch counts.
        if (i + 1 >= args.size()) return std::nullopt;
        const auto& next = args[i + 1];
        if (next.empty() || next.front() == '-') return std::nullopt;
        return next;
    }
    return std::nullopt;
}

std::optional<std::string> find_pack_argument(const Args& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].ends_with(".mxpack")) return args[i];
    return std::nullopt;
}

namespace {

// Decodes one UTF-8 sequence at `i`; a broken one yields U+FFFD for its first byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return ++i, U'\uFFFD';
    char32_t c = n == 0 ? b : (b & (0x3F >> n));
    for (int k = 1; k <= n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return ++i, U'\uFFFD';
        c = (c << 6) | (cb & 0x3F);
    }
    i += n + 1;
    return c;
}

// Unicode White_Space: a code pasted from a chat often carries a no-break space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t i = 0, begin = s.size(), end = 0;
    while (i < s.size()) {
        std::size_t at = i;
        if (!is_white_space(next_code_point(s, i))) {
            if (begin == s.size()) begin = at;
            end = i;
        }
    }
    return begin == s.size() ? std::string_view{} : s.substr(begin, end - begin);
}

// The full upper-case mapping, as far as it can land in the share alphabet: ASCII letters, and
// the few other characters whose upper case is plain ASCII (sharp s, long s, the ff/st
// ligatures). Anything else maps outside the alphabet and makes the code invalid.
void append_upper(std::string& out, char32_t c) {
    if (c < 0x80) {
        char ch = static_cast<char>(c);
        out.push_back(ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch);
        return;
    }
    switch (c) {
        case 0xDF: out += "SS"; return;
        case 0x17F: out += "S"; return;
        case 0xFB00: out += "FF"; return;
        case 0xFB05:
        case 0xFB06: out += "ST"; return;
        default: out += '\x7f'; return;  // not a symbol; keeps the length honest
    }
}

}  // namespace

std::optional<std::string> normalize_share_code(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
    constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    std::string code;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        if (c == U'-') continue;
        append_upper(code, c);
        if (code.size() > 10) return std::nullopt;
    }
    if (code.size() != 10) return std::nullopt;
    for (char ch : code)
        if (alphabet.find(ch) == std::string_view::npos) return std::nullopt;
    return code;
}

std::optional<std::string> share_code_from_args(const Args& args) {
    constexpr std::string_view prefix = "morvex://join/";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(prefix)) return normalize_share_code(std::string_view(args[i]).substr(prefix.size()));
    }
    return std::nullopt;
}

Args process_arguments() {
    // The system holds a command line to a few MiB; the read never goes far past that.
    auto text = paths::read_head("/proc/self/cmdline", 16u << 20);
    const std::string all = text ? std::move(*text) : std::string();
    Args out;
    std::size_t pos = 0;
    while (pos < all.size()) {
        auto end = all.find('\0', pos);
        if (end == std::string::npos) end = all.size();
        out.emplace_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> cmd_take_pending_launch(const lib::AppHandle& app) {
    return app.state<PendingLaunch>().take();
}

ForwardedStart prepare_forward(Args args, const std::string& cwd) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].ends_with(".mxpack")) continue;
        fs::path p(args[i]);
        if (p.is_relative() && !cwd.empty()) args[i] = (fs::path(cwd) / p).lexically_normal().string();
        break;  // only the first pack path is ever read
    }
    return {std::move(args), cwd};
}

void handle_second_instance(const lib::AppHandle& app, const Args& args, const std::function<void()>& show_main) {
    // A failed emission never stops the later steps.
    if (auto id = find_launch_argument(args)) (void)app.emit("cli-launch", *id);
    if (auto code = share_code_from_args(args)) (void)app.emit("open-share", *code);
    if (auto pack = find_pack_argument(args)) (void)app.emit("open-mxpack", *pack);
    if (show_main) show_main();
}

}  // namespace platform
