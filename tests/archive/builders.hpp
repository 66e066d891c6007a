/*
 * Turns names, plain text and modes into the bytes of ZIP and tar.gz archives, held in strings.
 * For ZIP, entry() compresses the text with the helper its method number selects and records the
 * matching CRC and size; zip_bytes() then lays the entries out without checking them, so a test
 * can alter a RawEntry in between. For tar, tar_bytes() builds headers and padded data, and gzip()
 * wraps the result. No state is kept between calls.
 */
#pragma once
// Archives built byte by byte, so a test can make exactly the entry it needs: any compression
// method, any name (also the unsafe ones a normal writer refuses), links and lying headers.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

// Low byte first, as ZIP stores its numbers; bits above the 16th are dropped.
inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
// Low half first keeps the whole number little-endian: 0x04034b50 becomes 50 4b 03 04, the "PK"
// signature.
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

inline std::uint32_t crc_of(const std::string& d) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(d.data()), d.size()));
}

// Compressed forms of `plain` for the ZIP methods.
inline std::string deflate_raw(const std::string& plain) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib header or trailer, the form ZIP
    // expects for method 8.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for the single Z_FINISH call below to write everything.
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = (Bytef*)plain.data();
    z.avail_in = plain.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
inline std::string bzip2(const std::string& plain) {
    std::string out(plain.size() + plain.size() / 100 + 600, '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    unsigned int len = out.size();
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(plain.data()), plain.size(), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
    out.resize(len);
    return out;
}
inline std::string xz(const std::string& plain) {
    std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, (const uint8_t*)plain.data(), plain.size(),
                                (uint8_t*)out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(pos);
    return out;
}
// ZIP's LZMA: version (2 bytes), property size (2 bytes, 5), properties, raw LZMA1 data
// (with an end marker, as the .lzma encoder writes it).
inline std::string zip_lzma(const std::string& plain) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma");
    std::string alone(plain.size() + plain.size() / 2 + 1024, '\0');
    s.next_in = (const uint8_t*)plain.data();
    s.avail_in = plain.size();
    s.next_out = (uint8_t*)alone.data();
    s.avail_out = alone.size();
    // LZMA_OK means there is more to do; the end of the stream is reported with another code,
    // which leaves the loop.
    while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
    }
    alone.resize(s.total_out);
    lzma_end(&s);
    std::string out = {char(9), char(20), char(5), char(0)};
    out += alone.substr(0, 5);
    // The .lzma header is 13 bytes: 5 of properties, kept above, and an 8-byte size that ZIP's
    // form does not have.
    out += alone.substr(13);
    return out;
}
inline std::string zstd(const std::string& plain) {
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    // The result is either a length or an error code in the same type, so it must be tested before
    // it is used as a size.
    size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

struct RawEntry {
    std::string name;
    std::uint16_t method = 0;
    std::string data;  // already compressed for `method`
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed size as recorded
    // Full mode with the file type bits, such as 0120777 for a symlink; 0 records no Unix
    // attributes.
    std::uint32_t unix_mode = 0;
};

inline RawEntry entry(std::string name, const std::string& plain, std::uint16_t method = 0, std::uint32_t mode = 0) {
    // The data start as the plain text, so method 0 needs no further step; CRC and size describe
    // the text before compression. For a symlink the text is the link's target.
    RawEntry e{std::move(name), method, plain, crc_of(plain), plain.size(), mode};
    switch (method) {
        case 0: break;
        case 8: e.data = deflate_raw(plain); break;
        case 12: e.data = bzip2(plain); break;
        case 14: e.data = zip_lzma(plain); break;
        case 93: e.data = zstd(plain); break;
        case 95: e.data = xz(plain); break;
        default: throw std::runtime_error("method");
    }
    return e;
}

// Fills two strings in one pass: local headers with data in `out`, directory records in `central`,
// which is appended at the end. Without entries the result is the 22-byte end record alone.
inline std::string zip_bytes(const std::vector<RawEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        // Must be read before the local header is appended, because the directory record points at
        // its start.
        std::uint32_t offset = out.size();
        std::uint16_t version = e.method == 0 || e.method == 8 ? 20 : 63;
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, e.method == 14 ? 2 : 0);  // LZMA: the data end with a marker
        put16(out, e.method);
        put16(out, 0);
        // DOS date 0x21 is day 1, month 1, year 0 counted from 1980.
        put16(out, 0x21);
        put32(out, e.crc);
        put32(out, e.data.size());
        put32(out, e.size);
        put16(out, e.name.size());
        put16(out, 0);
        out += e.name;
        out += e.data;

        put32(central, 0x02014b50);
        // Host 3 (Unix) in the high byte tells a reader that the upper half of the external
        // attributes holds a mode.
        put16(central, (e.unix_mode ? 3u << 8 : 0u) | 63);
        put16(central, version);
        put16(central, e.method == 14 ? 2 : 0);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, e.crc);
        put32(central, e.data.size());
        put32(central, e.size);
        put16(central, e.name.size());
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.unix_mode << 16);
        put32(central, offset);
        central += e.name;
    }
    // Taken before the directory is appended, so that it marks where the directory begins.
    std::uint32_t cd_offset = out.size();
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries.size());
    put16(out, entries.size());
    put32(out, central.size());
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// ---- tar.gz ---------------------------------------------------------------------------------

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '2' symlink, '1' hard link
    std::string data;
    std::uint32_t mode = 0644;
    std::string link;
};

inline std::string tar_bytes(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        std::string h(512, '\0');
        // Replaces as many bytes as it writes, so the header stays at 512; a longer value is cut
        // to the field.
        auto field = [&](std::size_t off, std::size_t len, const std::string& v) { h.replace(off, std::min(len, v.size()), v.substr(0, len)); };
        auto octal = [&](std::size_t off, std::size_t len, std::uint64_t v) {
            char buf[32];
            // Pads with zeros to one digit less than the field, leaving a NUL at its end: mode
            // 0755 in 8 bytes becomes "0000755".
            std::snprintf(buf, sizeof buf, "%0*llo", int(len - 1), (unsigned long long)v);
            field(off, len - 1, buf);
        };
        field(0, 100, e.name);
        octal(100, 8, e.mode);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, e.type == '0' ? e.data.size() : 0);
        octal(136, 12, 1700000000);
        // The checksum is computed with its own field read as eight spaces, so they go in before
        // the sum and the digits after it.
        h.replace(148, 8, "        ");
        h[156] = e.type;
        field(157, 100, e.link);
        // The explicit length keeps the NUL that belongs to the magic.
        field(257, 6, std::string("ustar\0", 6));
        field(263, 2, "00");
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06o", sum);
        h.replace(148, 7, std::string(buf, 6) + '\0');
        out += h;
        if (e.type == '0') {
            out += e.data;
            // Fills the last 512-byte block: 5 bytes of data get 507 zeros, while 512 bytes get
            // none thanks to the outer remainder.
            out.append((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    return out;
}

inline std::string gzip(const std::string& plain) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = (Bytef*)plain.data();
    z.avail_in = plain.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace fixture
