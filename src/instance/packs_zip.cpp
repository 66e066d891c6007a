// The streaming ZIP writer of the exports and the archive operations both exports share.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <mutex>
#include <set>

#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace instance {

namespace {

// Piece size for file reads, 1 MiB: it bounds the memory used per file and is also how often
// zip_add_file looks for a cancel.
constexpr std::size_t kChunk = 1 << 20;

// Little-endian, as ZIP wants it: the signature 0x04034b50 comes out as the bytes 50 4b 03 04.
// Bits above the low 16 are dropped silently, so a count that may be larger has to be clamped
// first.
void put16(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void put64(std::string& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v & 0xffffffffu));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}

// Past these the plain fields hold their all-ones marker and the value moves to a ZIP64 record.
constexpr std::uint64_t kMax32 = 0xffffffffull;
constexpr std::uint64_t kMax16 = 0xffff;
// Clamps instead of truncating. An offset of 5 GiB becomes the marker 0xffffffff, where a bare
// cast would give 1 GiB, a wrong value that looks valid.
std::uint32_t field32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kMax32)); }

// DOS date and time of a UTC moment; dates before 1980 become 1980-01-01 00:00.
std::pair<std::uint16_t, std::uint16_t> dos_time(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    if (tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
    // The year has seven bits counted from 1980, so 2107 (127) is the last that fits; a later one
    // would spill out of the 16-bit date.
    if (tm.tm_year > 207) tm.tm_year = 207;
    // Seconds are kept in steps of two: 13:45:31 is stored as 13, 45 and 15, which gives 28079 and
    // reads back as 13:45:30.
    auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // tm_mon counts from 0 but DOS months from 1. 2024-03-05 becomes 44, 3 and 5, packed as 22629.
    auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

// What the central directory repeats about an entry. It is held in memory until finish, because
// the directory follows the data of all entries. The offset is that of the entry's local header.
struct CentralRecord {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t time = 0, date = 0;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0, usize = 0;
    std::uint64_t offset = 0;
};

// Does not follow links, so a symlink to a regular file is refused too. A missing path or a failed
// lookup also gives false.
bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

}  // namespace

struct PackZipWriter::Impl {
    std::FILE* f = nullptr;
    std::vector<CentralRecord> records;
    // Bytes appended so far, which is also where the next append belongs. Only raw advances it;
    // the header patch in end_entry goes around raw so that this stays at the end of the data.
    std::uint64_t pos = 0;
    // The entry being written.
    bool open = false;
    CentralRecord cur;
    z_stream zs{};
    // True just while zs holds live zlib state, so that deflateEnd runs once per stream, either in
    // end_entry or in the destructor.
    bool deflating = false;
    std::string out;

    // Cleans up a writer dropped midway. No central directory is written here, so without a
    // successful finish the file is not a complete archive.
    ~Impl() {
        if (deflating) deflateEnd(&zs);
        if (f) std::fclose(f);
    }

    lib::Status raw(std::string_view data) {
        if (data.empty()) return {};
        if (std::fwrite(data.data(), 1, data.size(), f) != data.size()) return lib::fail(paths::os_error_text(errno));
        pos += data.size();
        return {};
    }

    // Compresses one piece and appends the result, adding to cur.csize as it goes. With Z_FINISH
    // and empty data it drains what zlib still holds.
    lib::Status deflate_some(std::string_view data, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        // The cast does not cut the length, since write refuses totals over 32 bits before it gets
        // here.
        zs.avail_in = static_cast<uInt>(data.size());
        std::array<char, 64 * 1024> buf;
        int rc = Z_OK;
        // A full output buffer means more may be waiting, so the loop goes on: 150,000 pending
        // bytes leave as 65,536, 65,536 and 18,928. When finishing, a part-filled buffer is not
        // enough; zlib has to report the end of the stream.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&zs, flush);
            // Z_BUF_ERROR is let through on purpose: zlib returns it when there is nothing left to
            // do, for instance when the previous round filled the buffer exactly.
            if (rc == Z_STREAM_ERROR) return lib::fail("deflate failed");
            std::size_t n = buf.size() - zs.avail_out;
            if (auto s = raw({buf.data(), n}); !s) return s;
            cur.csize += n;
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return {};
    }
};

// The moved-from writer keeps a null impl_, which its destructor accepts but its other methods
// would dereference.
PackZipWriter::PackZipWriter(PackZipWriter&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
PackZipWriter::~PackZipWriter() { delete impl_; }

// Truncates a file already at the path. The target must be seekable, because end_entry goes back
// to fill in each local header.
lib::Result<PackZipWriter> PackZipWriter::create(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return lib::fail(paths::os_error_text(errno));
    auto* im = new Impl;
    im->f = f;
    return PackZipWriter(im);
}

lib::Status PackZipWriter::start_entry(std::string_view name, const ZipEntryOptions& opts) {
    auto& im = *impl_;
    if (im.open) return lib::fail("previous archive entry not finished");
    im.cur = CentralRecord{};
    im.cur.name = std::string(name);
    im.cur.method = opts.store ? 0 : 8;
    auto [t, d] = dos_time(opts.mtime);
    im.cur.time = t;
    im.cur.date = d;
    // Taken before the header is written: end_entry finds the fields to patch from it, and the
    // central directory points readers to it.
    im.cur.offset = im.pos;
    im.cur.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0x0800);  // names are UTF-8
    put16(h, im.cur.method);
    put16(h, t);
    put16(h, d);
    put32(h, 0);  // crc and sizes are patched in when the entry ends
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint32_t>(im.cur.name.size()));
    put16(h, 0);
    h += im.cur.name;
    if (auto s = im.raw(h); !s) return s;
    if (!opts.store) {
        im.zs = z_stream{};
        // Negative window bits select raw deflate with a 32 KiB window. ZIP entries carry no zlib
        // header or trailer, and readers would fail on them.
        if (deflateInit2(&im.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return lib::fail("deflate failed");
        im.deflating = true;
    }
    // Set last, so after a failed start write and end_entry refuse to run.
    im.open = true;
    return {};
}

// May be called any number of times per entry, including none. A failure leaves the entry open,
// and finish then refuses to complete the archive.
lib::Status PackZipWriter::write(std::string_view data) {
    auto& im = *impl_;
    if (!im.open) return lib::fail("no archive entry started");
    im.cur.usize += data.size();
    if (im.cur.usize > 0xffffffffull) return lib::fail(kZipTooLarge);
    // The checksum covers the uncompressed bytes whichever method is used, and is carried on from
    // piece to piece.
    im.cur.crc = static_cast<std::uint32_t>(
        crc32(im.cur.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    if (im.deflating) return im.deflate_some(data, Z_NO_FLUSH);
    im.cur.csize += data.size();
    return im.raw(data);
}

lib::Status PackZipWriter::end_entry() {
    auto& im = *impl_;
    if (!im.open) return lib::fail("no archive entry started");
    if (im.deflating) {
        // The remaining output must be drained before the sizes are read below, as this call still
        // adds to cur.csize.
        auto s = im.deflate_some({}, Z_FINISH);
        // Runs before the status is checked, so the zlib state is freed on failure as well.
        deflateEnd(&im.zs);
        im.deflating = false;
        if (!s) return s;
    }
    im.open = false;
    // The local header has no room for larger sizes; entries never need it (the import caps them
    // far lower), only the archive around them does.
    if (im.cur.csize > 0xffffffffull) return lib::fail(kZipTooLarge);
    std::string patch;
    put32(patch, im.cur.crc);
    put32(patch, static_cast<std::uint32_t>(im.cur.csize));
    put32(patch, static_cast<std::uint32_t>(im.cur.usize));
    // The CRC sits 14 bytes into the header, after the 4-byte signature and five 2-byte fields,
    // with both sizes right behind it. For an entry at offset 1000 the 12 patched bytes are 1014
    // to 1025.
    if (fseeko(im.f, static_cast<off_t>(im.cur.offset + 14), SEEK_SET) != 0) return lib::fail(paths::os_error_text(errno));
    if (std::fwrite(patch.data(), 1, patch.size(), im.f) != patch.size()) return lib::fail(paths::os_error_text(errno));
    // Back to the end of the data; otherwise the next header would overwrite this entry.
    if (fseeko(im.f, static_cast<off_t>(im.pos), SEEK_SET) != 0) return lib::fail(paths::os_error_text(errno));
    im.records.push_back(std::move(im.cur));
    return {};
}

lib::Status PackZipWriter::add_bytes(std::string_view name, std::string_view data, const ZipEntryOptions& opts) {
    if (auto s = start_entry(name, opts); !s) return s;
    if (auto s = write(data); !s) return s;
    return end_entry();
}

// Writes the central directory and the end records, then closes the file. It succeeds at most
// once, with no entry open.
lib::Status PackZipWriter::finish() {
    auto& im = *impl_;
    if (!im.f) return lib::fail("archive already finished");
    if (im.open) return lib::fail("archive entry not finished");
    std::uint64_t cd_start = im.pos;
    std::string cd;
    for (const auto& r : im.records) {
        // Only an entry that starts past 4 GiB gets the ZIP64 extra field (its offset); the
        // sizes always fit, end_entry sees to that.
        bool wide = r.offset >= kMax32;
        // The ZIP version a reader needs: 4.5 brought ZIP64, 2.0 is enough for deflate.
        std::uint16_t version = wide ? 45 : 20;
        put32(cd, 0x02014b50);
        put16(cd, (3 << 8) | version);  // made on Unix, so the mode bits below count
        put16(cd, version);
        put16(cd, 0x0800);
        put16(cd, r.method);
        put16(cd, r.time);
        put16(cd, r.date);
        put32(cd, r.crc);
        put32(cd, static_cast<std::uint32_t>(r.csize));
        put32(cd, static_cast<std::uint32_t>(r.usize));
        put16(cd, static_cast<std::uint32_t>(r.name.size()));
        // Length of the extra field below: 2 bytes of id, 2 of length and 8 of offset.
        put16(cd, wide ? 12 : 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        // The Unix mode lives in the upper 16 bits: a regular file with rw-r--r--.
        put32(cd, 0100644u << 16);
        put32(cd, field32(r.offset));
        cd += r.name;
        // The extra field has to follow the name. It holds the offset alone, since a ZIP64 extra
        // lists just the values whose plain field carries the marker.
        if (wide) {
            put16(cd, 0x0001);
            put16(cd, 8);
            put64(cd, r.offset);
        }
    }
    std::uint64_t count = im.records.size();
    std::uint64_t cd_end = cd_start + cd.size();
    std::string end;
    // The comparison includes equality because a value equal to the marker would be read as the
    // marker: 65,534 entries still use the plain record, 65,535 need ZIP64.
    if (count >= kMax16 || cd_start >= kMax32 || cd.size() >= kMax32) {
        // The ZIP64 end record and its locator go before the plain end record, which keeps the
        // values that fit and the all-ones marker for those that do not.
        put32(end, 0x06064b50);
        // Size of the rest of this record, not counting the signature and this field: 2+2+4+4 and
        // four 8-byte values.
        put64(end, 44);
        put16(end, (3 << 8) | 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, cd.size());
        put64(end, cd_start);
        put32(end, 0x07064b50);
        put32(end, 0);
        // The locator gives the position of the ZIP64 end record, which starts right where the
        // directory ends.
        put64(end, cd_end);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(std::min(count, kMax16)));
    put16(end, static_cast<std::uint32_t>(std::min(count, kMax16)));
    put32(end, field32(cd.size()));
    put32(end, field32(cd_start));
    put16(end, 0);
    if (auto s = im.raw(cd); !s) return s;
    if (auto s = im.raw(end); !s) return s;
    std::FILE* f = im.f;
    // Cleared before closing, so the destructor cannot close the file a second time even if fclose
    // reports an error.
    im.f = nullptr;
    // Buffered bytes may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) return lib::fail(paths::os_error_text(errno));
    return {};
}

// ---- Archive operations ------------------------------------------------------------------------

ZipEntryOptions zip_options_for_file(std::string_view name, const ZipEntryOptions& base) {
    constexpr std::string_view kDisabledSuffix = ".disabled";
    // The suffix is looked through, so "mod.jar.disabled" is judged as "jar" and stored. A name
    // that is just ".disabled" ends up empty and gets the base options.
    if (name.size() > 8 && name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
    auto dot = name.rfind('.');
    // Without a dot the whole name counts as the extension, so a file called "zip" is stored.
    std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (ext.empty()) return base;
    std::string lower = lib::ascii_lower(ext);
    // Formats that are already compressed; deflating them again would cost time and save little.
    static const lib::Lasting<std::set<std::string, std::less<>>> stored(std::set<std::string, std::less<>>{
        "gz", "xz", "7z", "jar", "zip", "png", "jpg", "jpeg", "ogg", "mca", "mrpack", "mxpack"});
    ZipEntryOptions o = base;
    if (stored->contains(lower)) o.store = true;
    return o;
}

lib::Status zip_add_file(PackZipWriter& w, const fs::path& src, std::string_view entry_name,
                         const ZipEntryOptions& base, const cancel::TaskCancelGuard& guard) {
    if (cancel::is_cancelled(guard)) return lib::fail(cancel::kCancelled);
    auto in = paths::open_regular(src);
    if (!in) return lib::fail(in.error());
    // Refused before a byte is read: the format could not hold it anyway.
    if (in->size() > 0xffffffffull) return lib::fail(kZipTooLarge);
    if (auto s = w.start_entry(entry_name, zip_options_for_file(entry_name, base)); !s) return s;
    // Not zeroed: clearing a whole piece for each of tens of thousands of small files cost more
    // than reading them.
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    // The end is where read returns 0, not the size seen above. A file that grows meanwhile is
    // still bounded by the limit in write.
    for (;;) {
        ssize_t n = ::read(in->fd(), buf.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lib::fail(paths::os_error_text(errno));
        if (n == 0) break;
        if (auto s = w.write({buf.get(), static_cast<std::size_t>(n)}); !s) return s;
        if (cancel::is_cancelled(guard)) return lib::fail(cancel::kCancelled);
    }
    return w.end_entry();
}

// False means there was nothing to add, which is no error. The file is read into memory whole, and
// opts apply as given, without the rule by extension.
lib::Result<bool> zip_add_file_if_exists(PackZipWriter& w, const fs::path& src, std::string_view entry_name,
                                         const ZipEntryOptions& opts) {
    if (!is_plain_file(src)) return false;
    auto bytes = paths::read_file(src, paths::FileKind::content);
    if (!bytes) return lib::fail(bytes.error());
    if (auto s = w.add_bytes(entry_name, *bytes, opts); !s) return lib::fail(s.error());
    return true;
}

namespace {

// A name an archive entry may carry: valid UTF-8 and no "..".
bool archivable(std::string_view name) { return lib::is_valid_utf8(name) && name.find("..") == std::string_view::npos; }

}  // namespace

// Returns the number of files added; a missing folder gives 0. Folders get no entries of their
// own, so empty ones do not appear in the archive.
lib::Result<std::uint64_t> zip_add_dir_recursive(PackZipWriter& w, const fs::path& folder, std::string_view prefix,
                                                 const ZipEntryOptions& base, const cancel::TaskCancelGuard& guard) {
    std::error_code ec;
    auto st = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(st)) return std::uint64_t{0};
    std::uint64_t n = 0;
    // Regular files and folders only, by name: a pipe would block the export for ever.
    auto s = paths::walk_tree(folder, {.sorted = true}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        // Skips the entry without an error or a count; for a folder, that leaves out everything
        // below it. A harmless name such as "a..b" is skipped too.
        if (!archivable(e.name)) return false;
        if (e.folder) return true;
        std::string entry(prefix);
        // With the prefix "overrides", config/a.txt becomes "overrides/config/a.txt". The slash
        // comes before each part, so the prefix must not end in one.
        for (const auto& part : e.relative) entry += "/" + part.native();
        if (auto s = zip_add_file(w, e.path, entry, base, guard); !s) return lib::fail(s.error());
        ++n;
        return true;
    });
    if (!s) return lib::fail(s.error());
    return n;
}

// Counts the files and ignores errors, so the result can be too low when part of the tree is
// unreadable.
std::uint64_t walk_files(const fs::path& folder, bool recursive) {
    std::uint64_t n = 0;
    (void)paths::walk_tree(folder, {.stop_on_error = false}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (!e.folder) ++n;
        // The callback's answer decides whether a folder is entered; without recursive just the
        // top level is counted.
        return recursive;
    });
    return n;
}

// Missing, unreadable or unparsable metadata all count as no.
bool is_modrinth_content(const fs::path& content_folder, std::string_view file_name) {
    auto text = paths::read_file(content_meta_path(content_folder, file_name), paths::FileKind::document);
    if (!text) return false;
    auto rec = lib::read_text<InstalledMod>(*text);
    return rec && rec->modrinth;
}

lib::Result<std::vector<std::string>> sorted_regular_files(const fs::path& folder) {
    std::vector<std::string> out;
    auto s = paths::walk_tree(folder, {.sorted = true}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (!e.folder) out.push_back(e.name);
        return false;
    });
    if (!s) return lib::fail(s.error());
    return out;
}

// ---- Export plumbing shared by both exports ------------------------------------------------------

lib::Result<fs::path> export_temp_path(const lib::AppHandle& app, std::string_view id) {
    // Each export's own name: exports hold the instance shared, so another process may export
    // the same instance at the same time.
    auto made = paths::make_partial_file(paths::partial_path(paths::data_dir(app) / (std::string(id) + ".morvex-tmp")));
    if (!made) return lib::fail(made.error());
    ::close(made->fd);
    // The empty file stays on disk to hold its name. Its descriptor is not needed, since the
    // caller works with the path.
    return made->path;
}

std::string export_task_key(std::string_view id) { return "export:" + std::string(id); }

// Another volume gets a partial file beside the destination first: a full disk there leaves the
// file the user had at that path as it was.
lib::Status move_export_into_place(const fs::path& tmp, const fs::path& dest) {
    return paths::deliver_move(tmp, dest, paths::kSharedFileMode);
}

namespace {
// Guards g_exports, the ids being exported by this process. Other processes do not see this set.
std::mutex g_exports_m;
lib::Lasting<std::set<std::string, std::less<>>> g_exports_set;
std::set<std::string, std::less<>>& g_exports = *g_exports_set;
}  // namespace

std::optional<ExportClaim> ExportClaim::take(std::string id) {
    std::lock_guard lock(g_exports_m);
    // Checking and claiming are one step under the lock, so of two threads taking the same id one
    // gets nullopt. The set keeps its own copy, which leaves id free to be moved below.
    if (!g_exports.insert(id).second) return std::nullopt;
    return ExportClaim(std::move(id));
}

// Gives the id back so that a later take can succeed. An object with an empty id_ releases
// nothing.
ExportClaim::~ExportClaim() {
    if (id_.empty()) return;
    std::lock_guard lock(g_exports_m);
    g_exports.erase(id_);
}

}  // namespace instance
