#pragma once
// The built-in configuration of the desktop program: its one window, the page's origin and
// security policy, and which shell services the page may call.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace shell {

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Morvex";
inline constexpr int kWidth = 1200, kHeight = 780, kMinWidth = 900, kMinHeight = 600;
inline constexpr std::string_view kBackground = "#080608";
// The page's process frees memory from a fraction of this (MB) on.
inline constexpr unsigned kPageMemoryLimitMb = 500;

// The page's processes' script engine and allocator, set through the environment they inherit (a
// value the user set stays; the programs the launcher starts do not get them).
// The page is a user interface: the optimising tiers made no screen switch or change of the
// 500-instance list faster, and their code and compiler state held ~12 MB of the page's memory.
// Functions run longer in the interpreter before they are compiled: code that runs a few times
// only (a dialog, a first visit) is never compiled, ~7 MB less.
// The engine's timer for full collections never skips one. A discarded screen's elements live as
// long as their script wrappers, and wrappers that outlived one young collection are freed by full
// ones only. The timer skipped those while the page was past its memory limit's first level (where
// it stays once every screen was shown) and the heap's released pages looked paged out, and the
// page's process grew to 170-220 MB for minutes at a time. (Every collection full instead kept it
// low too, but a 500-instance list then took over 100 ms to come back.) Once the heap holds more
// than ~20 MB after a collection, its next limit is 1.5 times that instead of twice.
// The C allocator (the renderer's and the GL stack's) gives blocks from 128 KB their own mapping,
// which goes back to the system when freed. By default it raises that size after freeing a large
// block, and large blocks then stayed on its heap, which swung by 15-20 MB between samples.
struct EngineSetting {
    const char* name;
    const char* value;
};
inline constexpr EngineSetting kPageEnvironment[] = {
    {"JSC_useDFGJIT", "0"},
    {"JSC_thresholdForJITAfterWarmUp", "2000"},
    {"JSC_customFullGCCallbackBailThreshold", "100"},
    {"JSC_smallHeapGrowthFactor", "1.5"},
    {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072"},
};

// The page is served from its own scheme; local files under the asset scope from "asset".
inline constexpr std::string_view kPageScheme = "morvex-app";
inline constexpr std::string_view kPageOrigin = "morvex-app://localhost";
inline constexpr std::string_view kStartUrl = "morvex-app://localhost/index.html";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
inline constexpr std::string_view kTrayTooltip = "Morvex Launcher";

// The Content-Security-Policy header of an HTML response: the configured policy with the page's
// inline-script hashes added to script-src; style-src stays exactly as written.
std::string content_security_policy(std::span<const std::string_view> page_hashes);

// True when `uri` belongs to the page's own origin (scheme and host compared exactly).
bool is_app_uri(std::string_view uri);

// How the page's shell-service calls are judged.
enum class Access { Allowed, NotAllowed, NotFound };
Access shell_command_access(std::string_view cmd);

// "Command X not allowed by ACL" / "Command X not found".
std::string access_error(Access a, std::string_view cmd);

// Decodes the percent-escapes of a URL path; none for a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace shell
