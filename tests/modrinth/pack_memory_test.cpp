// Packs far larger than the memory they may take: a stored `.mrpack` whose one override is as
// large as the pack, imported from a file, installed from the catalogue and reached by an update.
// Each run happens in a child process whose peak resident memory is measured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "fixture.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {

constexpr long kCeilingKb = 256 * 1024;

void put16(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A stored ZIP of the index and one override of `size` zero bytes, which stay a hole in the
// file: the pack is as large as its override without being written out.
void write_sparse_pack(const fs::path& path, const Json& index, const std::string& big_name, std::uint64_t size) {
    struct Entry {
        std::string name;
        std::uint64_t size;
        std::uint32_t crc;
        std::uint64_t offset;
    };
    std::string text = lib::compact(index);
    const std::string zeros(1 << 20, '\0');
    const uLong zeros_crc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    uLong big_crc = crc32_z(0, nullptr, 0);
    for (std::uint64_t done = 0; done < size; done += zeros.size()) big_crc = crc32_combine(big_crc, zeros_crc, zeros.size());
    std::vector<Entry> entries = {
        {"modrinth.index.json", text.size(), static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size())), 0},
        {big_name, size, static_cast<std::uint32_t>(big_crc), 0}};
    ASSERT_EQ(size % zeros.size(), 0u);

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::uint64_t pos = 0;
    auto write_all = [&](const std::string& b) {
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), static_cast<off_t>(pos)), static_cast<ssize_t>(b.size()));
        pos += b.size();
    };
    for (auto& e : entries) {
        e.offset = pos;
        std::string h;
        put32(h, 0x04034b50);
        put16(h, 20);
        put16(h, 0);
        put16(h, 0);  // stored
        put16(h, 0);
        put16(h, 0x21);
        put32(h, e.crc);
        put32(h, static_cast<std::uint32_t>(e.size));
        put32(h, static_cast<std::uint32_t>(e.size));
        put16(h, static_cast<std::uint32_t>(e.name.size()));
        put16(h, 0);
        h += e.name;
        write_all(h);
        if (e.name == big_name)
            pos += size;  // a hole
        else
            write_all(text);
    }
    std::string cd;
    for (const auto& e : entries) {
        put32(cd, 0x02014b50);
        put16(cd, 20);
        put16(cd, 20);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, e.crc);
        put32(cd, static_cast<std::uint32_t>(e.size));
        put32(cd, static_cast<std::uint32_t>(e.size));
        put16(cd, static_cast<std::uint32_t>(e.name.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0);
        put32(cd, static_cast<std::uint32_t>(e.offset));
        cd += e.name;
    }
    std::uint64_t cd_start = pos;
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(cd.size()));
    put32(end, static_cast<std::uint32_t>(cd_start));
    put16(end, 0);
    write_all(cd + end);
    ASSERT_EQ(::close(fd), 0);
}

// Runs `body` in a child process; its exit code, and its peak resident memory in KiB.
std::pair<int, long> in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    struct rusage use {};
    if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid) return {-1, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), use.ru_maxrss};
}

struct LargePack {
    fixture::Env env;
    fixture::Catalogue cat;
    kit::ScopedEnv cdn{"MORVEX_MODRINTH_CDN_URL", cat.url()};
    kit::TempDir work;
    fs::path pack = work / "large.mrpack";
    std::uint64_t size;
    static constexpr const char* kOverride = "config/huge.bin";

    explicit LargePack(std::uint64_t override_size) : size(override_size) {
        auto a = cat.file("/data/PA/versions/VA/a.jar", "AAA");
        Json index{{"name", "Large"},
                   {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}},
                   {"files", Json::array({Json{{"path", "mods/a.jar"},
                                               {"downloads", {a}},
                                               {"fileSize", 3},
                                               {"hashes", {{"sha1", lib::sha1_hex("AAA")}}}}})}};
        write_sparse_pack(pack, index, std::string("overrides/") + kOverride, size);
        // Served piece by piece from the file, so the fake holds none of it either.
        cat.custom("GET /packs/large.mrpack", [this](const httplib::Request&, httplib::Response& res) {
            auto file = std::make_shared<std::ifstream>(pack, std::ios::binary);
            res.set_content_provider(fs::file_size(pack), "application/octet-stream",
                                     [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::string buf(std::min<size_t>(length, 1 << 20), '\0');
                                         file->seekg(static_cast<std::streamoff>(offset));
                                         file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                         return sink.write(buf.data(), static_cast<size_t>(file->gcount()));
                                     });
        });
    }
    // The pack as a catalogue version.
    void publish() {
        auto sha1 = lib::hash_file(lib::HashAlgo::Sha1, pack);
        if (!sha1) throw std::runtime_error(sha1.error());
        cat.json("/v2/version/VBIG",
                 Json{{"project_id", "PACK"},
                      {"version_number", "2"},
                      {"files", Json::array({Json{{"filename", "large.mrpack"},
                                                  {"url", cat.url("/packs/large.mrpack")},
                                                  {"hashes", {{"sha1", *sha1}}}}})}});
        cat.json("/v2/project/PACK", Json{{"title", "Pack"}});
    }
    // 0 when the instance holds the whole override and the pack's mod.
    int check(const std::string& id) const {
        auto game = env.game(id);
        std::error_code ec;
        if (fs::file_size(game / kOverride, ec) != size || ec) return 3;
        return kit::read_file(game / "mods/a.jar") == "AAA" ? 0 : 4;
    }
};

}  // namespace

// 1.5 GB: the pack and its override both far above the ceiling, by the file import.
TEST(PackMemory, FileImportStaysUnderTheCeiling) {
#ifdef MORVEX_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine change what peak memory means";
#endif
    LargePack p(1536ull << 20);
    auto [code, peak] = in_child([&] {
        auto r = modrinth::import_mrpack_file(p.env.app, p.pack.string(), std::nullopt, std::nullopt);
        return r ? p.check(r->id) : 2;
    });
    EXPECT_EQ(code, 0) << "2: the import failed, 3: the override is not whole, 4: the mod is missing";
    EXPECT_LT(peak, kCeilingKb) << "peak resident memory of the import, in KiB";
}

// The catalogue install and the update download the pack first, so these run at 512 MiB, twice
// the ceiling, to keep the suite quick: a pack held whole, or an override read whole, passes it.
TEST(PackMemory, CatalogueInstallAndUpdateStayUnderTheCeiling) {
#ifdef MORVEX_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine change what peak memory means";
#endif
    LargePack p(512ull << 20);
    p.publish();
    auto [installed, install_peak] = in_child([&] {
        auto r = modrinth::install_modpack(p.env.app, "PACK", "VBIG", std::nullopt, std::nullopt);
        return r ? p.check(r->id) : 2;
    });
    EXPECT_EQ(installed, 0) << "2: the install failed, 3: the override is not whole, 4: the mod is missing";
    EXPECT_LT(install_peak, kCeilingKb) << "peak resident memory of the catalogue install, in KiB";

    // An instance of a small first version, then the update to the large one.
    auto small = p.work / "small.mrpack";
    auto bytes = fixture::zip_bytes(small, Json{{"dependencies", {{"minecraft", "1.20.1"}}}}, {});
    p.cat.json("/v2/version/V1", Json{{"project_id", "PACK"},
                                      {"files", Json::array({Json{{"filename", "small.mrpack"},
                                                                  {"url", p.cat.file("/packs/small.mrpack", bytes)},
                                                                  {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})}});
    auto inst = modrinth::install_modpack(p.env.app, "PACK", "V1", std::nullopt, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    auto [updated, update_peak] = in_child([&] {
        auto r = modrinth::update_modpack(p.env.app, inst->id, "VBIG");
        return r ? p.check(inst->id) : 2;
    });
    EXPECT_EQ(updated, 0) << "2: the update failed, 3: the override is not whole, 4: the mod is missing";
    EXPECT_LT(update_peak, kCeilingKb) << "peak resident memory of the update, in KiB";
}
