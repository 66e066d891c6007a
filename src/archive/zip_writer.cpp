/*
 * Builds a ZIP archive through libzip, which gathers the added entries and writes them out only
 * when finish closes the archive. Each add method hands libzip a source or a directory name, and
 * then sets the time and, for files, the compression and Unix mode. Memory and files given to it
 * must therefore stay available until finish. finish comes last, as it gives up the handle. A
 * writer destroyed without it discards the pending entries.
 */
#include <zip.h>

#include <cstdio>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "archive/util.hpp"
#include "lib/fsfault.hpp"

namespace archive {

namespace {
std::string error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }
}  // namespace

// Shifts the time so that its local reading shows the UTC clock. In a zone two hours ahead, 43200
// (12:00 UTC) becomes 36000, which local time shows as 12:00 again.
std::int64_t utc_entry_time(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::int64_t>(t) - local.tm_gmtoff;
}

struct ZipWriter::Impl {
    zip_t* za = nullptr;
    std::filesystem::path path;
    // Data of add_bytes entries stay alive until the archive is written.
    std::vector<std::unique_ptr<std::string>> held;
    ~Impl() {
        if (za) zip_discard(za);
    }

    // Common last step for file entries. An absent mtime leaves the time to libzip, and a mode of
    // 0 sets no attributes. An error here does not take the entry out again.
    lib::Status added(zip_int64_t idx, Compression c, std::optional<std::int64_t> mtime, std::uint32_t mode) {
        if (idx < 0) return lib::fail(error_text(za));
        auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(za, i, c == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            return lib::fail(error_text(za));
        if (mtime && zip_file_set_mtime(za, i, static_cast<time_t>(*mtime), 0) != 0) return lib::fail(error_text(za));
        if (mode && zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            return lib::fail(error_text(za));
        return {};
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

lib::Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
    int err = 0;
    // An existing file's entries are ignored, but the file itself stays as it is until finish
    // writes.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string t = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return lib::fail(t);
    }
    auto im = std::make_unique<Impl>();
    im->za = za;
    im->path = path;
    return ZipWriter(std::move(im));
}

lib::Status ZipWriter::add_bytes(std::string_view name, std::string data, Compression c,
                                 std::optional<std::int64_t> mtime) {
    auto held = std::make_unique<std::string>(std::move(data));
    zip_source_t* src = zip_source_buffer(impl_->za, held->data(), held->size(), 0);
    if (!src) return lib::fail(error_text(impl_->za));
    // Held before the source is added, so the data is owned for as long as the archive can refer
    // to it.
    impl_->held.push_back(std::move(held));
    zip_int64_t idx = zip_file_add(impl_->za, std::string(name).c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        // libzip owns the source only after a successful add.
        zip_source_free(src);
        return lib::fail(error_text(impl_->za));
    }
    return impl_->added(idx, c, mtime, 0100644);
}

lib::Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& src_path, Compression c,
                                std::optional<std::int64_t> mtime) {
    // The file is read when the archive is written; check now that it can be opened at all.
    if (int e = lib::fsfault::check(lib::fsfault::Op::open, src_path)) return lib::fail(os_error_text(e));
    if (FILE* f = std::fopen(src_path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return lib::fail(os_error_text(errno));
    }
    zip_source_t* src = zip_source_file(impl_->za, src_path.c_str(), 0, -1);
    if (!src) return lib::fail(error_text(impl_->za));
    zip_int64_t idx = zip_file_add(impl_->za, std::string(name).c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        return lib::fail(error_text(impl_->za));
    }
    std::error_code ec;
    auto perms = std::filesystem::status(src_path, ec).permissions();
    // Keeps the nine permission bits and marks a regular file: 0755 becomes 0100755. If the status
    // cannot be read, 0100644 stands in.
    std::uint32_t mode = ec ? 0100644 : (0100000 | (static_cast<std::uint32_t>(perms) & 0777));
    return impl_->added(idx, c, mtime, mode);
}

lib::Status ZipWriter::add_dir(std::string_view name, std::optional<std::int64_t> mtime) {
    std::string n(name);
    while (!n.empty() && n.back() == '/') n.pop_back();
    // libzip appends the slash itself, so "a//" is stored as "a/". Without the overwrite flag, a
    // name already present is an error here.
    zip_int64_t idx = zip_dir_add(impl_->za, n.c_str(), ZIP_FL_ENC_UTF_8);
    if (idx < 0) return lib::fail(error_text(impl_->za));
    if (mtime && zip_file_set_mtime(impl_->za, static_cast<zip_uint64_t>(idx), static_cast<time_t>(*mtime), 0) != 0)
        return lib::fail(error_text(impl_->za));
    return {};
}

lib::Status ZipWriter::finish() {
    if (!impl_->za) return lib::fail("archive already written");
    if (zip_get_num_entries(impl_->za, 0) == 0) {
        // libzip writes no file at all for an empty archive; an empty archive is still an archive.
        zip_discard(impl_->za);
        // Cleared so that the destructor does not discard the handle a second time and a later
        // finish is refused.
        impl_->za = nullptr;
        // The bytes not listed are zero by the rules of the language.
        static const char eocd[22] = {'P', 'K', 5, 6};
        std::FILE* f = std::fopen(impl_->path.c_str(), "wb");
        if (!f) return lib::fail(os_error_text(errno));
        bool ok = std::fwrite(eocd, 1, sizeof eocd, f) == sizeof eocd;
        // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
        // write.
        if (std::fclose(f) != 0) ok = false;
        if (!ok) return lib::fail(os_error_text(errno));
        return {};
    }
    // Sources are read here, so a file that vanished since add_file shows up as an error now. A
    // failed close leaves the handle open, hence the discard.
    if (zip_close(impl_->za) != 0) {
        std::string t = error_text(impl_->za);
        zip_discard(impl_->za);
        impl_->za = nullptr;
        return lib::fail(t);
    }
    impl_->za = nullptr;
    // Released only after the close, which has read the strings.
    impl_->held.clear();
    return {};
}

}  // namespace archive
