// A world file past the 2 GiB and 4 GiB marks of older pack readers goes out through both
// exports and comes back identical through both imports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "fixture.hpp"
#include "instance/packs.hpp"

namespace fs = std::filesystem;

namespace {

// Byte for byte, in pieces: the files are far larger than memory should hold.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
    int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    std::string ba(8 << 20, '\0'), bb(8 << 20, '\0');
    while (same) {
        ssize_t na = ::read(fa, ba.data(), ba.size());
        ssize_t nb = ::read(fb, bb.data(), bb.size());
        if (na != nb || na < 0)
            same = false;
        else if (na == 0)
            break;
        else
            same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

}  // namespace

// A 3 GiB region file (sparse at the source, a few marked bytes), stored as the exports store
// region files: past the 2 GiB an import once took and the 4 GiB a plain ZIP can describe.
TEST(PackLargeEntry, AThreeGibibyteWorldFileComesBackFromBothPacks) {
#ifdef MORVEX_SANITIZED
    GTEST_SKIP() << "gigabytes through the sanitizers outlast the test's time; the release build runs it";
#endif
    constexpr std::uint64_t kFile = 3ull << 30;
    fixture::Env env;
    auto id = env.add();
    const std::string name = "saves/w/region/r.0.0.mca";
    const fs::path source = env.game(id) / name;
    {
        fs::create_directories(source.parent_path());
        std::ofstream f(source, std::ios::binary);
        f << "head";
        f.seekp(static_cast<std::streamoff>((2ull << 30) + 7));
        f.put('m');
        f.seekp(static_cast<std::streamoff>(kFile - 1));
        f.put('z');
    }
    std::error_code ec;
    {
        SCOPED_TRACE(".mxpack");
        auto pack = env.t.dir / "big.mxpack";
        instance::ExportRequest r;
        r.instanceId = id;
        r.destPath = pack.string();
        r.includeSaves = true;
        auto exported = instance::export_instance(env.app, r);
        ASSERT_TRUE(exported) << exported.error();
        auto inst = instance::import_instance(env.app, pack, std::nullopt);
        fs::remove(pack, ec);
        ASSERT_TRUE(inst) << inst.error();
        EXPECT_TRUE(same_file(source, env.game(inst->id) / name));
        fs::remove_all(env.game(inst->id), ec);
    }
    {
        SCOPED_TRACE(".mrpack");
        auto pack = env.t.dir / "big.mrpack";
        instance::MrpackExportRequest r;
        r.instanceId = id;
        r.destPath = pack.string();
        r.includeSaves = true;
        auto exported = instance::export_mrpack(env.app, r);
        ASSERT_TRUE(exported) << exported.error();
        auto inst = modrinth::import_mrpack_file(env.app, pack.string(), std::nullopt, std::nullopt);
        fs::remove(pack, ec);
        ASSERT_TRUE(inst) << inst.error();
        EXPECT_TRUE(same_file(source, env.game(inst->id) / name));
        fs::remove_all(env.game(inst->id), ec);
    }
}
