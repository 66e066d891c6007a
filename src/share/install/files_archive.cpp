/*
 * Checks the bytes of a settings archive against the manifest's file list and turns them into a
 * map from path to text; it also indexes catalogue answers by id. Each defect in the archive gives
 * the same error, and the texts are returned only after the last entry has passed.
 */
#include <sstream>

#include "archive/archive.hpp"
#include "lib/digest.hpp"
#include "share/install/install.hpp"
#include "lib/text.hpp"

namespace share::install {

namespace {

bool is_utf8(std::string_view s) { return lib::is_valid_utf8(s); }

}  // namespace

lib::Result<std::map<std::string, std::string>> verify_share_files_archive(std::string bytes,
                                                                           const std::vector<share::mod::ManifestFile>& list) {
    const auto invalid = [] { return lib::fail("share:invalid"); };
    auto zip = archive::ZipReader::from_bytes(std::move(bytes));
    if (!zip) return invalid();
    std::map<std::string, std::string> wanted;
    for (const auto& f : list) wanted[f.path] = f.sha512;
    // Equal counts, the lookup by name, the refusal of repeats and the final size check together
    // make archive and list match one to one.
    if (zip->entries().size() != list.size()) return invalid();
    std::map<std::string, std::string> out;
    std::uint64_t total = 0;
    for (const auto& e : zip->entries()) {
        auto it = wanted.find(e.name);
        if (it == wanted.end() || !archive::refuse_link_entry(e)) return invalid();
        auto data = zip->read(e, kArchiveFileLimit);
        if (!data) return invalid();
        // Adds up unpacked sizes: 64 entries of 2,097,152 bytes reach the total limit exactly and
        // pass, one more byte fails.
        total += data->size();
        if (total > kArchiveTotalLimit) return invalid();
        if (data->find('\0') != std::string::npos || !is_utf8(*data)) return invalid();
        if (!lib::ascii_iequal(lib::sha512_hex(*data), it->second)) return invalid();
        if (!out.emplace(e.name, std::move(*data)).second) return invalid();
    }
    if (out.size() != wanted.size()) return invalid();
    return out;
}

std::map<std::string, lib::Json> index_by_id(const std::vector<lib::Json>& values) {
    std::map<std::string, lib::Json> out;
    for (const auto& v : values) {
        if (!v.is_object()) continue;
        auto it = v.find("id");
        if (it == v.end() || !it->is_string()) continue;
        out[it->get<std::string>()] = v;
    }
    return out;
}

}  // namespace share::install
