// Build step: turns a front-end build folder into the program's asset table. Every file is
// Brotli-compressed into one blob (included with .incbin), and a perfect-hash slot table with a
// fixed seed gives constant-time lookups. The SHA-256 of each inline script of an HTML page goes
// into that page's list of policy hashes.
//
//   embed_assets NAME INPUT_DIR OUTPUT.cpp OUTPUT.bin
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/text.hpp"
#include "shell/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string compress(const std::string& raw) {
    std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
    if (cap == 0) cap = raw.size() + 1024;
    std::string out(cap, '\0');
    std::size_t len = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &len,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "embed_assets: brotli failed\n";
        std::exit(1);
    }
    out.resize(len);
    return out;
}

std::string sha256_b64(const std::string& text) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, md, int(n));
    return std::string(reinterpret_cast<char*>(b64), std::size_t(len));
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string lower = lib::ascii_lower(html);
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        auto tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = lower.substr(pos, tag_end - pos);
        auto close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return out;
}

std::string cxx_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: embed_assets NAME INPUT_DIR OUTPUT.cpp OUTPUT.bin\n";
        return 2;
    }
    std::string name = argv[1];
    fs::path in_dir = argv[2];
    fs::path out_cpp = argv[3];
    fs::path out_bin = argv[4];

    struct Entry {
        std::string key;
        std::string raw;
        std::string packed;
        std::size_t offset = 0;
        std::vector<std::string> hashes;
    };
    std::vector<Entry> entries;
    for (const auto& de : fs::recursive_directory_iterator(in_dir)) {
        if (!de.is_regular_file()) continue;
        Entry e;
        e.key = "/" + fs::relative(de.path(), in_dir).generic_string();
        e.raw = read_all(de.path());
        if (e.key.ends_with(".html"))
            for (const auto& s : inline_scripts(e.raw)) e.hashes.push_back("'sha256-" + sha256_b64(s) + "'");
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    if (entries.empty()) {
        std::cerr << "embed_assets: no files in " << in_dir << "\n";
        return 1;
    }

    std::string blob;
    for (auto& e : entries) {
        e.packed = compress(e.raw);
        e.offset = blob.size();
        blob += e.packed;
    }

    // Perfect hash: the first seed under which every key lands in its own slot.
    std::size_t slots = 1;
    while (slots < entries.size() * 2) slots <<= 1;
    std::uint64_t seed = 0;
    std::vector<int> table;
    for (;; ++seed) {
        table.assign(slots, -1);
        bool ok = true;
        for (std::size_t i = 0; i < entries.size() && ok; ++i) {
            auto s = shell::asset_hash(entries[i].key, seed) & (slots - 1);
            if (table[s] >= 0) ok = false;
            else table[s] = int(i);
        }
        if (ok) break;
        if (seed > 1'000'000) {
            slots <<= 1;
            seed = 0;
        }
    }

    {
        std::ofstream out(out_bin, std::ios::binary | std::ios::trunc);
        out << blob;
    }
    std::ofstream out(out_cpp, std::ios::trunc);
    out << "// Generated by embed_assets from " << in_dir.generic_string() << "; do not edit.\n";
    out << "#include \"shell/assets.hpp\"\n\n";
    std::string inc = cxx_string(fs::absolute(out_bin).string());
    inc = inc.substr(1, inc.size() - 2);
    out << "asm(\".section .rodata\\n.balign 16\\n.global morvex_blob_" << name << "\\nmorvex_blob_" << name
        << ":\\n.incbin \\\"" << inc << "\\\"\\n.byte 0\\n.previous\\n\");\n";
    out << "extern \"C\" const unsigned char morvex_blob_" << name << "[];\n\n";
    out << "namespace shell {\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hashes.empty()) continue;
        out << "const std::string_view hashes_" << i << "[] = {";
        for (const auto& h : entries[i].hashes) out << cxx_string(h) << ", ";
        out << "};\n";
    }
    out << "const EmbeddedAsset entries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out << "    {" << cxx_string(e.key) << ", morvex_blob_" << name << " + " << e.offset << ", " << e.packed.size()
            << ", " << e.raw.size() << ", ";
        if (e.hashes.empty()) out << "{}";
        else out << "hashes_" << i;
        out << "},\n";
    }
    out << "};\nconst int slots[] = {";
    for (std::size_t i = 0; i < table.size(); ++i) out << table[i] << (i + 1 < table.size() ? "," : "");
    out << "};\n}  // namespace\n\n";
    out << "const AssetTable& " << name << "() {\n    static const AssetTable t{entries, slots, " << slots << ", " << seed
        << "u};\n    return t;\n}\n\n}  // namespace shell\n";
    return 0;
}
