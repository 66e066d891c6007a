#pragma once
// Game logs of an instance (the logs and crash-reports folders of its game folder): listing,
// reading (archived logs decompressed, size-capped), and uploading one to the paste service with
// sign-in tokens and the user's home folder removed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace logs {

namespace fs = std::filesystem;

struct LogEntry {
    std::string name;  // "logs/latest.log"
    std::string kind;  // "log" or "crash"
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // ms since the epoch, 0 before it
};

// At most this much of a file's (decompressed) content is read, and at most the last
// kMaxReturnedBytes of that is returned.
inline constexpr std::size_t kMaxReadBytes = 32u << 20;
inline constexpr std::size_t kMaxReturnedBytes = 8u << 20;

std::vector<LogEntry> list_logs(const lib::AppHandle& app, std::string_view instance_id);
// "Invalid log name", "Invalid filename: {}", or the file's open/read/decompression error.
lib::Result<std::string> read_log(const lib::AppHandle& app, std::string_view instance_id, std::string_view name);

// ---- Upload -------------------------------------------------------------------------------------

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kUploadUserAgent = "morvex-launcher/0.5.1";

struct LogUploadResult {
    std::string url;
};

// The three passes on text already in hand: stored tokens (9 bytes or more), the word after
// "--accessToken" / "--session", then the home folder (4 bytes or more) as "~".
std::string redact_text(std::string text, const std::vector<std::string>& tokens, const std::string& home);
// The same with the stored accounts' tokens and the user's home folder.
std::string redact_log_text(const lib::AppHandle& app, std::string text);

lib::Result<LogUploadResult> upload_log(const lib::AppHandle& app, const std::string& content);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace logs

namespace lib {
template <>
struct Codec<logs::LogEntry> : ViewCodec<Codec<logs::LogEntry>, logs::LogEntry> {
    using V = logs::LogEntry;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("kind", &V::kind), required("size", &V::size),
                                                   required("modified", &V::modified));
};
template <>
struct Codec<logs::LogUploadResult> : ViewCodec<Codec<logs::LogUploadResult>, logs::LogUploadResult> {
    using V = logs::LogUploadResult;
    static constexpr auto fields = std::make_tuple(required("url", &V::url));
};
}  // namespace lib
