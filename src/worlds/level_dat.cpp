// level.dat: one gzip-compressed NBT document. We walk it once and keep only the values the
// world list and the world copy need; no tree is built.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "lib/text.hpp"
#include "paths/files.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

// Bounds the recursion of skip_nbt_value: depth 512 still passes and 513 is refused, so deeply
// nested lists or compounds end in a failed read instead of an exhausted stack.
constexpr int kMaxSkipDepth = 512;

// A read position over bytes it does not own; the buffer must outlive it. Every read checks the
// remaining length first and a failed one leaves pos where it was, so pos never passes len.
struct NbtCursor {
    const unsigned char* data;
    std::size_t len;
    std::size_t pos = 0;

    // Testing n against len first keeps len - n from wrapping, and no pos + n is formed that could
    // overflow.
    bool has(std::size_t n) const { return n <= len && pos <= len - n; }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
    std::optional<std::uint8_t> u8() {
        if (!has(1)) return std::nullopt;
        return data[pos++];
    }
    // Big-endian: each step shifts the earlier bytes up, so 00 00 01 00 gives 256. The result has
    // room for n up to 8.
    std::optional<std::uint64_t> be(std::size_t n) {
        if (!has(n)) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data[pos + i];
        pos += n;
        return v;
    }
    std::optional<std::int32_t> i32() {
        auto v = be(4);
        if (!v) return std::nullopt;
        // Narrowing to 32 unsigned bits first lets the top bit become the sign: FF FF FF FF reads
        // as -1, not 4294967295.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    }
    std::optional<std::int64_t> i64() {
        auto v = be(8);
        if (!v) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    }
};

// The two-byte length counts raw bytes, so the cursor moves by that count even where the lossy
// conversion returns text of another size. Invalid UTF-8 is no failure; only missing bytes are.
std::optional<std::string> read_nbt_string(NbtCursor& c) {
    auto n = c.be(2);
    if (!n || !c.has(*n)) return std::nullopt;
    std::string_view raw(reinterpret_cast<const char*>(c.data + c.pos), *n);
    c.pos += *n;
    return lib::lossy_utf8_by_sequence(raw);
}

// The raw name bytes, compared byte for byte with the names we look for.
std::optional<std::string_view> read_name(NbtCursor& c) {
    auto n = c.be(2);
    if (!n || !c.has(*n)) return std::nullopt;
    // The view points into the cursor's buffer and is valid only as long as that buffer.
    std::string_view raw(reinterpret_cast<const char*>(c.data + c.pos), *n);
    c.pos += *n;
    return raw;
}

// The fewest bytes a value of the kind takes (0 for End and unknown kinds).
std::size_t least_payload(std::uint8_t tag) {
    static constexpr std::size_t kLeast[] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
    return tag < std::size(kLeast) ? kLeast[tag] : 0;
}

// Moves the cursor past one payload whose tag, and name if it has one, were already read. False
// means cut off, malformed, of unknown kind or nested too deep; the cursor may then stand
// mid-value, so callers give up on the document.
bool skip_nbt_value(NbtCursor& c, std::uint8_t tag, int depth) {
    if (depth > kMaxSkipDepth) return false;
    switch (tag) {
        case 0: return true;
        case 1: return c.skip(1);
        case 2: return c.skip(2);
        case 3: return c.skip(4);
        case 4: return c.skip(8);
        case 5: return c.skip(4);
        case 6: return c.skip(8);
        case 7:
        case 11:
        case 12: {
            auto n = c.i32();
            if (!n || *n < 0) return false;
            // The three array kinds differ only in element width: a kind 11 array of 3 takes 12
            // bytes after its count.
            std::size_t width = tag == 7 ? 1 : tag == 11 ? 4 : 8;
            return c.skip(static_cast<std::size_t>(*n) * width);
        }
        case 8: return read_nbt_string(c).has_value();
        case 9: {
            auto elem = c.u8();
            auto n = c.i32();
            if (!elem || !n) return false;
            // A zero or negative count is an empty list, whatever its element kind, and nothing
            // follows it.
            if (*n <= 0) return true;
            // A count the bytes left cannot hold is refused before any element is stepped over;
            // elements of the End kind take no bytes, so only an empty list may have them.
            std::size_t least = least_payload(*elem);
            // With 3000 bytes left, a list claiming 1000 four-byte elements is refused, since 3000
            // / 4 = 750. Dividing avoids a product that could overflow.
            if (least == 0 || static_cast<std::size_t>(*n) > (c.len - c.pos) / least) return false;
            for (std::int32_t i = 0; i < *n; ++i)
                if (!skip_nbt_value(c, *elem, depth + 1)) return false;
            return true;
        }
        case 10:
            for (;;) {
                auto t = c.u8();
                if (!t) return false;
                if (*t == 0) return true;
                if (!read_nbt_string(c)) return false;
                if (!skip_nbt_value(c, *t, depth + 1)) return false;
            }
        default: return false;
    }
}

// Walks a compound's entries up to its End, handing each (name, tag) to `take`, which answers
// true when it consumed the payload. Others are stepped over.
template <class Take>
bool walk_compound(NbtCursor& c, Take&& take) {
    for (;;) {
        auto t = c.u8();
        if (!t) return false;
        if (*t == 0) return true;
        auto name = read_name(c);
        if (!name) return false;
        // An answer of 0 leaves the payload to be skipped below, so `take` must not have moved the
        // cursor in that case.
        auto r = take(*name, *t);
        if (r == 1) continue;        // consumed
        if (r == -1) return false;   // structural fault
        if (!skip_nbt_value(c, *t, 0)) return false;
    }
}

// Overwrites whatever the field held, so the last of repeated entries wins.
template <class T>
void take_value(std::optional<T>& field, std::optional<T> v) {
    // A value cut off by the end of the data leaves the field absent.
    field = v;
}

// Fills the summary from the entries of the compound under the cursor. Name and tag must both
// match: a known name with another kind of payload answers 0 and is stepped over, not treated as a
// fault.
bool walk_data(NbtCursor& c, LevelSummary& s) {
    return walk_compound(c, [&](std::string_view name, std::uint8_t tag) -> int {
        if (tag == 4) {
            // The comma stores the value first, then the field itself tells whether the read
            // succeeded.
            if (name == "Time") return take_value(s.time, c.i64()), s.time ? 1 : -1;
            if (name == "LastPlayed") return take_value(s.last_played, c.i64()), s.last_played ? 1 : -1;
            if (name == "RandomSeed") return take_value(s.seed, c.i64()), s.seed ? 1 : -1;
        } else if (tag == 3) {
            if (name == "GameType") return take_value(s.game_type, c.i32()), s.game_type ? 1 : -1;
            if (name == "SpawnX") return take_value(s.spawn_x, c.i32()), s.spawn_x ? 1 : -1;
            if (name == "SpawnY") return take_value(s.spawn_y, c.i32()), s.spawn_y ? 1 : -1;
            if (name == "SpawnZ") return take_value(s.spawn_z, c.i32()), s.spawn_z ? 1 : -1;
            if (name == "Difficulty") {
                auto v = c.i32();
                s.difficulty.reset();
                if (!v) return -1;
                // Keeps the low byte only: 258 is stored as 2 and -1 as 255.
                s.difficulty = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*v) & 0xFF);
                return 1;
            }
        } else if (tag == 1) {
            if (name == "Difficulty") {
                auto v = c.u8();
                s.difficulty.reset();
                if (!v) return -1;
                s.difficulty = *v;
                return 1;
            }
            if (name == "hardcore") {
                auto v = c.u8();
                s.hardcore.reset();
                if (!v) return -1;
                s.hardcore = *v != 0;
                return 1;
            }
        } else if (tag == 8 && name == "LevelName") {
            s.level_name = read_nbt_string(c);
            return s.level_name ? 1 : -1;
        } else if (tag == 10 && name == "Version") {
            bool ok = walk_compound(c, [&](std::string_view n, std::uint8_t t) -> int {
                if (t == 8 && n == "Name") {
                    s.version_name = read_nbt_string(c);
                    return s.version_name ? 1 : -1;
                }
                return 0;
            });
            return ok ? 1 : -1;
        } else if (tag == 10 && name == "spawn") {
            // 1.21.9 and newer: {pos: [I; x, y, z], dimension, yaw, pitch} instead of SpawnX/Y/Z.
            bool ok = walk_compound(c, [&](std::string_view n, std::uint8_t t) -> int {
                if (t != 11 || n != "pos") return 0;
                auto count = c.i32();
                if (!count || *count < 0) return -1;
                // The count is already consumed here, so answering 0 would make the skip misread
                // the elements as a new count. An array of another length is passed over and sets
                // no spawn.
                if (*count != 3) return c.skip(static_cast<std::size_t>(*count) * 4) ? 1 : -1;
                s.spawn_x = c.i32();
                s.spawn_y = c.i32();
                s.spawn_z = c.i32();
                // Testing the last read covers all three: a failed read does not advance, so once
                // x or y lacks its four bytes, z lacks them too.
                return s.spawn_z ? 1 : -1;
            });
            return ok ? 1 : -1;
        } else if (tag == 10 && name == "WorldGenSettings") {
            bool ok = walk_compound(c, [&](std::string_view n, std::uint8_t t) -> int {
                // Fills the seed only if none is set, while RandomSeed overwrites, so RandomSeed
                // wins in whichever order the two appear.
                if (t == 4 && n == "seed" && !s.seed) {
                    s.seed = c.i64();
                    return s.seed ? 1 : -1;
                }
                return 0;
            });
            return ok ? 1 : -1;
        }
        return 0;
    });
}

}  // namespace

// The root must be a compound; its name is read and ignored. Any fault before the root's End
// discards what was gathered, while a document without "Data" gives a summary with no fields set.
// Bytes after that End are not looked at.
std::optional<LevelSummary> read_level_nbt(std::string_view nbt) {
    NbtCursor c{reinterpret_cast<const unsigned char*>(nbt.data()), nbt.size()};
    // The size test comes first, so nbt[0] is never read from empty input. Three bytes are the tag
    // and the name length.
    if (nbt.size() < 3 || static_cast<unsigned char>(nbt[0]) != 10) return std::nullopt;
    c.pos = 1;
    if (!read_name(c)) return std::nullopt;
    LevelSummary s;
    for (;;) {
        auto t = c.u8();
        if (!t) return std::nullopt;
        if (*t == 0) return s;
        auto name = read_name(c);
        if (!name) return std::nullopt;
        if (*t == 10 && *name == "Data") {
            if (!walk_data(c, s)) return std::nullopt;
        } else if (!skip_nbt_value(c, *t, 0)) {
            return std::nullopt;
        }
    }
}

std::optional<LevelSummary> read_level_dat(const fs::path& file) {
    auto raw = paths::read_file(file, paths::FileKind::document);
    if (!raw) return std::nullopt;
    auto nbt = gunzip(*raw);
    if (!nbt) return std::nullopt;
    return read_level_nbt(*nbt);
}

lib::Result<std::string> gunzip(std::string_view data, std::size_t limit) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return lib::fail("gzip: cannot start decompressor");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Input that runs out early surfaces as Z_BUF_ERROR: the output buffer is fresh each
            // round, so no progress means no input.
            std::string msg = rc == Z_BUF_ERROR ? "unexpected end of file" : (zs.msg ? zs.msg : "invalid gzip data");
            inflateEnd(&zs);
            return lib::fail(msg);
        }
        out.append(buf, sizeof buf - zs.avail_out);
        // Checked after each chunk, so `out` exceeds the limit by at most one 64 KiB buffer before
        // the refusal; exactly `limit` bytes pass.
        if (out.size() > limit) {
            inflateEnd(&zs);
            return lib::fail("decompressed data too large");
        }
    }
    inflateEnd(&zs);
    return out;
}

lib::Result<std::string> gzip(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return lib::fail("gzip: cannot start compressor");
    gz_header head{};
    head.os = 255;  // "unknown", as a plain header carries it
    // zlib keeps the pointer and reads the header during deflate, so `head` must live until the
    // loop is done.
    deflateSetHeader(&zs, &head);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[64 * 1024];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        // All input is supplied up front, so Z_FINISH is right from the first call; Z_OK means the
        // buffer filled and another round is needed. Empty input still yields a complete member.
        rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&zs);
            return lib::fail("gzip: compression failed");
        }
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END);
    deflateEnd(&zs);
    return out;
}

}  // namespace worlds
