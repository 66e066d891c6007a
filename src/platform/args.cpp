#include <unistd.h>

#include <fstream>
#include <iterator>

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

std::optional<std::string> normalize_share_code(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::nullopt;
    text = text.substr(b, text.find_last_not_of(ws) - b + 1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
    constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    std::string code;
    for (char ch : text) {
        if (ch == '-') continue;
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        code.push_back(ch);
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
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
