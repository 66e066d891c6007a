/*
 * Reads the entries of a gzip-compressed tar file one after another through a single libarchive
 * handle. The caller opens a path, calls next until it returns 0 or -1, and after a 1 may call
 * read to stream that entry's data. The order matters because the handle only moves forward
 * through the archive. A libarchive failure leaves its message in error_, with a fixed text when
 * the library has none.
 */
#include "archive/tar_source.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace tarsrc {

namespace {
struct archive* A(void* p) { return static_cast<struct archive*>(p); }
}  // namespace

Reader::Reader() : a_(archive_read_new()) {
    archive_read_support_filter_gzip(A(a_));
    archive_read_support_format_tar(A(a_));
    archive_read_support_format_gnutar(A(a_));
}

Reader::~Reader() { archive_read_free(A(a_)); }

bool Reader::open(const char* path) {
    if (archive_read_open_filename(A(a_), path, 1 << 16) != ARCHIVE_OK) {
        const char* t = archive_error_string(A(a_));
        error_ = t ? t : "Not a tar.gz archive";
        return false;
    }
    return true;
}

int Reader::next(Entry& e) {
    struct archive_entry* en = nullptr;
    int r = archive_read_next_header(A(a_), &en);
    if (r == ARCHIVE_EOF) return 0;
    // Warnings pass as success: ARCHIVE_WARN itself is not below the bound, so only the graver
    // codes end here.
    if (r < ARCHIVE_WARN) {
        const char* t = archive_error_string(A(a_));
        error_ = t ? t : "Damaged archive";
        return -1;
    }
    const char* name = archive_entry_pathname(en);
    e.name = name ? name : "";
    e.perm = static_cast<std::uint32_t>(archive_entry_perm(en));
    e.link.clear();
    // Tested before the file type, which does not tell a hard link from a regular file.
    if (const char* hl = archive_entry_hardlink(en)) {
        e.type = Entry::Hardlink;
        e.link = hl;
    } else {
        switch (archive_entry_filetype(en)) {
            case AE_IFREG: e.type = Entry::File; break;
            case AE_IFDIR: e.type = Entry::Dir; break;
            case AE_IFLNK: {
                e.type = Entry::Symlink;
                const char* t = archive_entry_symlink(en);
                e.link = t ? t : "";
                break;
            }
            default: e.type = Entry::Other; break;
        }
    }
    return 1;
}

bool Reader::read(const std::function<bool(std::string_view)>& sink) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t off = 0;
    for (;;) {
        int r = archive_read_data_block(A(a_), &buf, &size, &off);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) {
            const char* t = archive_error_string(A(a_));
            error_ = t ? t : "Damaged archive";
            return false;
        }
        // An empty block is skipped, not taken for the end. A sink that stops leaves error_
        // unchanged.
        if (size && !sink(std::string_view(static_cast<const char*>(buf), size))) return false;
    }
}

}  // namespace tarsrc
