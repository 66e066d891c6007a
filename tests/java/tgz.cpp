/*
 * Packs a list of entries into a gzip-compressed tar held in memory, with libarchive writing
 * through a callback instead of to a file.
 */
#include "tgz.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace tgz {

std::string build(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Without captures the lambda converts to the C callback type, so `out` comes in through
    // `self`. Returning `n` reports the whole block as taken.
    auto writer = [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        switch (e.kind) {
            case Entry::File:
                archive_entry_set_filetype(ae, AE_IFREG);
                // A tar header states the size ahead of the content, so it must be set before the
                // header is written.
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
                break;
            case Entry::Dir: archive_entry_set_filetype(ae, AE_IFDIR); break;
            case Entry::Symlink:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.data.c_str());
                break;
        }
        archive_entry_set_perm(ae, e.mode);
        archive_write_header(a, ae);
        if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing flushes the last blocks and the gzip trailer into `out`, so the string is complete
    // only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace tgz
