// Reading ZIP archives. libzip decodes stored, deflate and bzip2 entries; LZMA, xz and zstd
// entries are read raw and decoded here, since the libzip of the platform has no codec for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "archive/util.hpp"
#include "paths/files.hpp"

namespace archive {

namespace {

constexpr std::size_t kPiece = 1 << 18;

// Copies the message at once, since libzip's text belongs to the error object and goes away with
// zip_error_fini.
std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

std::string archive_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

std::string file_error_text(zip_file_t* zf) { return zip_error_strerror(zip_file_get_error(zf)); }

// Feeds decoded data to the sink, checking the size limit, the CRC and the recorded size.
class Output {
public:
    // Holds references only, so the entry and the sink must outlive it. One object serves one
    // entry, because the total and the CRC run on from piece to piece.
    Output(const ZipEntry& e, const std::function<bool(std::string_view)>& sink, std::uint64_t limit)
        : e_(e), sink_(sink), limit_(limit) {}

    lib::Status put(const char* p, std::size_t n) {
        if (!n) return {};
        total_ += n;
        // Checked before the sink is called, so the sink gets no byte beyond the limit or the
        // recorded size. With a size of 10 and 8 bytes already passed on, a piece of 3 makes the
        // total 11 and is refused whole.
        if (total_ > limit_ || total_ > e_.size) return too_big();
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(p), n);
        // A sink that answers false becomes an error, so the decoders stop on it by the same path
        // as on bad data.
        if (!sink_(std::string_view(p, n))) return lib::fail("cancelled");
        return {};
    }
    // Catches what put cannot see: data that ended short, or data of the right length with a wrong
    // CRC. Call it only once the decoder has succeeded.
    lib::Status finish() const {
        if (total_ != e_.size || crc_ != e_.crc) return lib::fail(fmt::format("CRC error in entry {}", e_.name));
        return {};
    }

private:
    lib::Status too_big() const {
        // The limit is tested first, so data over both bounds is reported as too large and not as
        // corrupt.
        if (total_ > limit_) return lib::fail(fmt::format("Entry {} is larger than allowed", e_.name));
        return lib::fail(fmt::format("CRC error in entry {}", e_.name));
    }
    const ZipEntry& e_;
    const std::function<bool(std::string_view)>& sink_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

// Pulls raw (compressed) bytes of an entry.
class RawInput {
public:
    // Borrows the handle, which read_to closes. Each call of next overwrites the buffer, so a
    // piece must be used up before the next one is read.
    explicit RawInput(zip_file_t* f) : f_(f), buf_(kPiece) {}
    // Fills the buffer; 0 at the end, -1 on error.
    zip_int64_t next() {
        auto n = zip_fread(f_, buf_.data(), buf_.size());
        return n;
    }
    const char* data() const { return buf_.data(); }
    std::string error() const { return file_error_text(f_); }

private:
    zip_file_t* f_;
    std::vector<char> buf_;
};

lib::Status decode_zstd(RawInput& in, Output& out, const std::string& name) {
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds) return lib::fail("out of memory");
    std::vector<char> obuf(ZSTD_DStreamOutSize());
    lib::Status st;
    // The decoder returns 0 only when a frame is complete and flushed. Starting at 1 makes an
    // entry without a single compressed byte count as corrupt.
    std::size_t last = 1;
    for (;;) {
        auto n = in.next();
        if (n < 0) {
            st = lib::fail(in.error());
            break;
        }
        if (n == 0) {
            if (last != 0) st = lib::fail(fmt::format("Corrupt zstd data in entry {}", name));
            break;
        }
        ZSTD_inBuffer ib{in.data(), static_cast<std::size_t>(n), 0};
        // One piece can decode to many output buffers and can hold the end of one frame and the
        // start of another, so the loop runs until the piece is used up. A break here leaves only
        // this inner loop, hence the test of st after it.
        while (ib.pos < ib.size) {
            ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
            last = ZSTD_decompressStream(ds, &ob, &ib);
            if (ZSTD_isError(last)) {
                st = lib::fail(fmt::format("Corrupt zstd data in entry {}: {}", name, ZSTD_getErrorName(last)));
                break;
            }
            if (auto s = out.put(obuf.data(), ob.pos); !s) {
                st = s;
                break;
            }
        }
        if (!st) break;
        // Drain output still held by the decoder.
        while (last != 0) {
            ZSTD_inBuffer empty{nullptr, 0, 0};
            ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
            last = ZSTD_decompressStream(ds, &ob, &empty);
            if (ZSTD_isError(last)) {
                st = lib::fail(fmt::format("Corrupt zstd data in entry {}: {}", name, ZSTD_getErrorName(last)));
                break;
            }
            if (auto s = out.put(obuf.data(), ob.pos); !s) {
                st = s;
                break;
            }
            // No output from empty input means that the decoder needs the next piece. Without this
            // exit the loop would spin for ever on a frame that spans two pieces.
            if (ob.pos == 0) break;
        }
        if (!st) break;
    }
    ZSTD_freeDStream(ds);
    return st;
}

// xz (method 95) is a whole .xz stream; LZMA (method 14) carries a 4-byte ZIP header and the
// 5 property bytes, which become an .lzma ("alone") header for liblzma.
// The dictionary comes from the entry's own header: without a cap, a few hundred crafted bytes
// make the decoder allocate gigabytes. The largest presets need 64 MiB.
constexpr std::uint64_t kLzmaMemoryLimit = 256ull << 20;

lib::Status decode_lzma(RawInput& in, Output& out, const ZipEntry& e, bool xz) {
    lzma_stream s = LZMA_STREAM_INIT;
    // With LZMA_CONCATENATED the decoder accepts several .xz streams in a row and reports the end
    // only after LZMA_FINISH. The alone decoder can report it as soon as its data is complete.
    lzma_ret r = xz ? lzma_stream_decoder(&s, kLzmaMemoryLimit, LZMA_CONCATENATED)
                    : lzma_alone_decoder(&s, kLzmaMemoryLimit);
    if (r != LZMA_OK) return lib::fail("out of memory");
    std::vector<std::uint8_t> obuf(kPiece);
    std::string head;  // LZMA: the ZIP header bytes until the properties are known
    bool header_done = xz;
    lib::Status st;
    bool ended = false;
    // Passes one stretch of input through the decoder and all resulting output to out. False means
    // that st holds the error. True means that the input is used up or that the stream ended,
    // which ended tells apart. The loop also goes on after a full output buffer, even with no
    // input left, because more output may be waiting in the decoder.
    auto run = [&](const std::uint8_t* p, std::size_t n, lzma_action action) -> bool {
        s.next_in = p;
        s.avail_in = n;
        do {
            s.next_out = obuf.data();
            s.avail_out = obuf.size();
            r = lzma_code(&s, action);
            // The dictionary asked for by the entry would exceed kLzmaMemoryLimit. It gets its own
            // message because the data need not be damaged.
            if (r == LZMA_MEMLIMIT_ERROR) {
                st = lib::fail("out of memory");
                return false;
            }
            if (r != LZMA_OK && r != LZMA_STREAM_END) {
                st = lib::fail(fmt::format("Corrupt {} data in entry {}", xz ? "xz" : "LZMA", e.name));
                return false;
            }
            if (auto w = out.put(reinterpret_cast<const char*>(obuf.data()), obuf.size() - s.avail_out); !w) {
                st = w;
                return false;
            }
            if (r == LZMA_STREAM_END) {
                ended = true;
                return true;
            }
        } while (s.avail_in > 0 || s.avail_out == 0);
        return true;
    };
    for (;;) {
        auto n = in.next();
        if (n < 0) {
            st = lib::fail(in.error());
            break;
        }
        if (n == 0) {
            // Tells the decoder that no more input comes, which an xz stream needs to reach its
            // end. It is skipped while the LZMA header is incomplete, since the decoder has then
            // been given nothing.
            if (!ended && header_done) run(nullptr, 0, LZMA_FINISH);
            // Reached without an end marker or the full size, the input was cut off. An error
            // already set by run is kept.
            if (st && !ended) st = lib::fail(fmt::format("Corrupt {} data in entry {}", xz ? "xz" : "LZMA", e.name));
            break;
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t len = static_cast<std::size_t>(n);
        if (!header_done) {
            // 2 bytes version, 2 bytes property size (5), 5 property bytes.
            std::size_t take = std::min<std::size_t>(9 - head.size(), len);
            // The 9 header bytes may arrive over several pieces: with 4 in head, up to 5 more are
            // taken here. Whatever follows them in the piece is compressed data and is decoded
            // below.
            head.append(reinterpret_cast<const char*>(p), take);
            p += take;
            len -= take;
            if (head.size() < 9) continue;
            if (static_cast<unsigned char>(head[2]) != 5 || head[3] != 0) {
                st = lib::fail(fmt::format("Corrupt LZMA data in entry {}", e.name));
                break;
            }
            std::string alone = head.substr(4, 5);
            std::uint64_t sz = e.size;
            // The recorded size goes in as 8 bytes, lowest first: 300 is 0x12c and gives 2c 01 and
            // six zeros. With the 5 property bytes this makes the 13-byte header, and the known
            // size lets the decoder stop without an end marker.
            for (int i = 0; i < 8; ++i) alone.push_back(static_cast<char>((sz >> (8 * i)) & 0xff));
            header_done = true;
            if (!run(reinterpret_cast<const std::uint8_t*>(alone.data()), alone.size(), LZMA_RUN)) break;
        }
        if (ended) break;
        if (len && !run(p, len, LZMA_RUN)) break;
        if (ended) break;
    }
    lzma_end(&s);
    return st;
}

lib::Status copy_plain(zip_file_t* f, Output& out) {
    // Not zeroed: most entries are far smaller than the buffer, and clearing it cost more than reading them.
    auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        auto n = zip_fread(f, buf.get(), kPiece);
        if (n < 0) return lib::fail(file_error_text(f));
        if (n == 0) return {};
        if (auto s = out.put(buf.get(), static_cast<std::size_t>(n)); !s) return s;
    }
}

}  // namespace

struct ZipReader::Impl {
    lib::Status load();
    zip_t* za = nullptr;
    std::string bytes;  // the archive itself when opened from memory
    std::vector<ZipEntry> entries;
    // Runs before the members are destroyed, so bytes is still there while libzip lets go of the
    // archive.
    ~Impl() {
        if (za) zip_discard(za);
    }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

lib::Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
    // A pipe or a device is refused before libzip sees it: it would wait or read for ever.
    auto file = paths::open_regular(path);
    if (!file) return lib::fail(file.error());
    // From here the descriptor has no owner until zip_fdopen succeeds and libzip takes it over, so
    // the failure branch closes it by hand.
    int fd = file->release();
    int err = 0;
    zip_t* za = zip_fdopen(fd, 0, &err);
    if (!za) {
        ::close(fd);
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string t = zip_text(&ze);
        zip_error_fini(&ze);
        return lib::fail(t);
    }
    auto im = std::make_unique<Impl>();
    im->za = za;
    // On failure im goes out of scope and its destructor discards the archive.
    if (auto s = im->load(); !s) return lib::fail(s.error());
    return ZipReader(std::move(im));
}

lib::Result<ZipReader> ZipReader::from_bytes(std::string bytes) {
    auto im = std::make_unique<Impl>();
    // Moved into its final place before libzip is given the pointer, as the buffer is not copied.
    // Impl stays at one heap address when a ZipReader is moved, so even a short string kept inside
    // the object itself does not shift.
    im->bytes = std::move(bytes);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(im->bytes.data(), im->bytes.size(), 0, &ze);
    if (!src) {
        std::string t = zip_text(&ze);
        zip_error_fini(&ze);
        return lib::fail(t);
    }
    im->za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!im->za) {
        // The source passes to the archive only when the open succeeds, so it is freed here and
        // nowhere after.
        zip_source_free(src);
        std::string t = zip_text(&ze);
        zip_error_fini(&ze);
        return lib::fail(t);
    }
    zip_error_fini(&ze);
    if (auto s = im->load(); !s) return lib::fail(s.error());
    return ZipReader(std::move(im));
}

lib::Status ZipReader::Impl::load() {
    Impl& im = *this;
    zip_int64_t n = zip_get_num_entries(im.za, 0);
    if (n < 0) return lib::fail(archive_error_text(im.za));
    im.entries.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(im.za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return lib::fail(archive_error_text(im.za));
        ZipEntry e;
        e.index = static_cast<std::size_t>(i);
        e.name = st.name ? st.name : "";
        // Fields that libzip does not mark as valid become 0. An unknown size therefore reads as
        // an empty entry, and put refuses the first byte of it.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        e.mtime = (st.valid & ZIP_STAT_MTIME) ? static_cast<std::int64_t>(st.mtime) : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        // Only entries made on Unix carry a mode in the upper 16 bits: 0x81a40000 gives 0x81a4,
        // which is 0100644. Others keep the default of unix_mode.
        if (zip_file_get_external_attributes(im.za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            e.unix_mode = attr >> 16;
        im.entries.push_back(std::move(e));
    }
    return {};
}

const std::vector<ZipEntry>& ZipReader::entries() const { return impl_->entries; }

// Linear search in archive order, so the first of several equal names wins. The pointer leads into
// the entries of this reader and is valid as long as they are.
const ZipEntry* ZipReader::find(std::string_view name) const {
    for (const auto& e : impl_->entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Streams one entry and checks it. The sink receives data before the CRC is known, so a caller
// must discard what it got when the result is an error. The entry has to come from this reader,
// because its index selects the data.
lib::Status ZipReader::read_to(const ZipEntry& e, const std::function<bool(std::string_view)>& sink,
                               std::uint64_t limit) const {
    // Refuses by the recorded size before anything is decoded. Output checks the limit again on
    // the real bytes.
    if (e.size > limit) return lib::fail(fmt::format("Entry {} is larger than allowed", e.name));
    bool raw = e.method == 14 || e.method == 93 || e.method == 95;
    if (!raw && e.method != 0 && e.method != 8 && e.method != 12)
        return lib::fail(fmt::format("Compression method {} not supported in entry {}", e.method, e.name));
    // ZIP_FL_COMPRESSED makes libzip hand over the bytes undecoded, as the decoders here expect.
    zip_file_t* f = zip_fopen_index(impl_->za, e.index, raw ? ZIP_FL_COMPRESSED : 0);
    if (!f) return lib::fail(archive_error_text(impl_->za));
    Output out(e, sink, limit);
    lib::Status st;
    if (!raw) {
        st = copy_plain(f, out);
    } else {
        RawInput in(f);
        st = e.method == 93 ? decode_zstd(in, out, e.name) : decode_lzma(in, out, e, e.method == 95);
    }
    // Closed on success and failure alike. The decoders have already copied any error text out of
    // the handle.
    zip_fclose(f);
    if (!st) return st;
    return out.finish();
}

lib::Result<std::string> ZipReader::read(const ZipEntry& e, std::uint64_t limit) const {
    std::string data;
    // The recorded size is only a claim, so at most 64 MiB are reserved in advance. Larger entries
    // grow the string as real data arrives.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, 1 << 26)));
    auto s = read_to(e, [&](std::string_view chunk) { data.append(chunk); return true; }, limit);
    if (!s) return lib::fail(s.error());
    return data;
}

lib::Result<std::string> ZipReader::read(std::string_view name, std::uint64_t limit) const {
    const ZipEntry* e = find(name);
    if (!e) return lib::fail(fmt::format("No entry {} in archive", name));
    return read(*e, limit);
}

}  // namespace archive
