// Listing and reading the game's log files and crash reports.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "instance/instance.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "records/names.hpp"
#include "logs/logs.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace logs {

namespace {

struct Source {
    std::string_view folder;
    std::string_view kind;
    std::vector<std::string_view> endings;
};

// read_log checks against the same two folder names written out there, so a row added here lists
// files that cannot be opened until that check knows the folder.
const std::vector<Source>& sources() {
    static const lib::Lasting<std::vector<Source>> table(std::vector<Source>{
        {"logs", "log", {".log", ".log.gz"}},
        {"crash-reports", "crash", {".txt"}},
    });
    return *table;
}

// The file clock's epoch is up to the library, so the time goes through the system clock first;
// times before 1970 become 0.
std::int64_t millis_of(fs::file_time_type t) {
    auto sys = std::chrono::file_clock::to_sys(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

// Reads up to `limit` bytes of the file's content, decompressing gzip members as it goes.
lib::Result<std::string> read_capped(const fs::path& file, bool gz, std::size_t limit) {
    // Only a regular file is read: a pipe among the logs would hold the reader for ever.
    auto regular = paths::open_regular(file);
    if (!regular) return lib::fail(regular.error());
    std::ifstream in(file, std::ios::binary);
    if (!in) return lib::fail(paths::os_error_text(errno));
    std::string out;
    std::vector<char> buf(256 * 1024);
    if (!gz) {
        while (out.size() < limit) {
            // Asking for no more than the room left keeps the result within the limit.
            in.read(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), limit - out.size())));
            if (in.bad()) return lib::fail(paths::os_error_text(errno));
            out.append(buf.data(), static_cast<std::size_t>(in.gcount()));
            if (in.gcount() == 0 || in.eof()) break;
        }
        return out;
    }
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return lib::fail("gzip: cannot start decompressor");
    std::vector<char> chunk(256 * 1024);
    // Tells a proper end from a cut-off file when the input runs out. It starts false, so an empty
    // .gz file fails too.
    bool at_member_end = false;
    lib::Status failure;
    while (out.size() < limit) {
        // Refills once all input is used; bytes left over after a member's end belong to the next
        // one.
        if (zs.avail_in == 0) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.bad()) {
                failure = lib::fail(paths::os_error_text(errno));
                break;
            }
            if (in.gcount() == 0) {
                if (!at_member_end) failure = lib::fail("unexpected end of file");
                break;
            }
            zs.next_in = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_in = static_cast<uInt>(in.gcount());
        }
        if (at_member_end) {
            // Another gzip member follows.
            inflateReset(&zs);
            at_member_end = false;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(std::min(chunk.size(), limit - out.size()));
        int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress was possible with the buffers at hand; the next round
        // renews them, so it is not a failure.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            failure = lib::fail(zs.msg ? zs.msg : "invalid gzip data");
            break;
        }
        out.append(chunk.data(), static_cast<std::size_t>(zs.next_out - reinterpret_cast<Bytef*>(chunk.data())));
        if (rc == Z_STREAM_END) at_member_end = true;
    }
    // Errors in the loop break instead of returning so that this call frees the decompressor's
    // state.
    inflateEnd(&zs);
    // The Status starts out as success; false here means that the loop stored an error.
    if (!failure) return lib::fail(failure.error());
    return out;
}

}  // namespace

std::vector<LogEntry> list_logs(const lib::AppHandle& app, std::string_view instance_id) {
    std::vector<LogEntry> rows;
    if (!paths::is_safe_instance_id(instance_id)) return rows;
    fs::path game = paths::instance_game_dir(app, instance_id);
    for (const auto& src : sources()) {
        std::error_code ec;
        // A missing folder sets ec, which skips this loop and leaves the other folder's rows in
        // place.
        for (fs::directory_iterator it(game / src.folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // A repaired name would no longer find the file when read_log gets it back.
            if (!lib::is_valid_utf8(name)) continue;
            bool match = std::any_of(src.endings.begin(), src.endings.end(),
                                     [&](std::string_view e) { return name.ends_with(e); });
            if (!match) continue;
            std::error_code e2;
            // is_regular_file follows links, so the second test is what leaves out a link to a
            // regular file.
            if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
            LogEntry row{std::string(src.folder) + "/" + name, std::string(src.kind)};
            auto size = it->file_size(e2);
            // A file that vanishes in the meantime still gets a row; its time of 0 sorts it last.
            row.size = e2 ? 0 : size;
            auto t = it->last_write_time(e2);
            row.modified = e2 ? 0 : millis_of(t);
            rows.push_back(std::move(row));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return rows;
}

lib::Result<std::string> read_log(const lib::AppHandle& app, std::string_view instance_id, std::string_view name) {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return lib::fail("Invalid log name");
    std::string_view folder = name.substr(0, slash), file = name.substr(slash + 1);
    if (folder != "logs" && folder != "crash-reports") return lib::fail("Invalid log name");
    // The folder is matched and the file name validated before the path is built from them.
    if (auto v = records::validate_file_name(file); !v) return lib::fail(v.error());
    if (!paths::is_safe_instance_id(instance_id)) return lib::fail(instance::not_found_text(instance_id));
    fs::path path = paths::instance_game_dir(app, instance_id) / std::string(folder) / std::string(file);
    bool gz = fs::path(std::string(file)).extension() == ".gz";
    auto bytes = read_capped(path, gz, kMaxReadBytes);
    if (!bytes) return lib::fail(bytes.error());
    std::string_view kept(*bytes);
    // Keeps the end of what was read. The cut may fall inside a multi-byte character; its leftover
    // bytes are then turned into U+FFFD by the repair below.
    if (kept.size() > kMaxReturnedBytes) kept.remove_prefix(kept.size() - kMaxReturnedBytes);
    return lib::lossy_utf8_by_sequence(kept);
}

}  // namespace logs
