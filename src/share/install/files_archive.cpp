#include <sstream>

#include "archive/archive.hpp"
#include "lib/digest.hpp"
#include "share/install/install.hpp"
#include "share/rules/rules.hpp"

namespace share::install {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

lib::Result<std::map<std::string, std::string>> verify_share_files_archive(std::string bytes,
                                                                           const std::vector<share::mod::ManifestFile>& list) {
    const auto invalid = [] { return lib::fail("share:invalid"); };
    auto zip = archive::ZipReader::from_bytes(std::move(bytes));
    if (!zip) return invalid();
    std::map<std::string, std::string> wanted;
    for (const auto& f : list) wanted[f.path] = f.sha512;
    if (zip->entries().size() != list.size()) return invalid();
    std::map<std::string, std::string> out;
    std::uint64_t total = 0;
    for (const auto& e : zip->entries()) {
        auto it = wanted.find(e.name);
        if (it == wanted.end()) return invalid();
        auto data = zip->read(e, kArchiveFileLimit);
        if (!data) return invalid();
        total += data->size();
        if (total > kArchiveTotalLimit) return invalid();
        if (data->find('\0') != std::string::npos || !is_utf8(*data)) return invalid();
        if (!equal_ignoring_case(lib::sha512_hex(*data), it->second)) return invalid();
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
