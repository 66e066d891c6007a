// The pack commands through the real morvex-invoke tool, against a temporary home.
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "kit/kit.hpp"

namespace fs = std::filesystem;

namespace {

struct Home {
    kit::TempDir dir;
    fs::path data() const { return dir / ".local" / "share" / "dev.morvex.launcher"; }
    fs::path game(const std::string& id) const { return data() / "instances" / id / "minecraft"; }
    kit::InvokeResult run(const std::string& cmd, const lib::Json& args) {
        return kit::invoke(dir.path(), cmd, lib::compact(args));
    }
    lib::Json ok(const std::string& cmd, const lib::Json& args) {
        auto r = run(cmd, args);
        EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.out << r.err;
        auto v = lib::parse_text(r.out);
        return v ? *v : lib::Json("unparsable: " + r.out);
    }
};

void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

lib::Json export_args(const std::string& id, const fs::path& dest) {
    lib::Json a = {{"instanceId", id}, {"destPath", dest.string()}};
    for (auto k : {"lightweight", "includeMods", "includeShaders", "includeResourcePacks", "includeLoaderVersion",
                   "includeIcon", "includeNotes", "includeJavaSettings", "includePlayTime", "includeConfig",
                   "includeOptions", "includeSaves", "includeServers"})
        a[k] = true;
    return a;
}

}  // namespace

TEST(InvokePacks, ExportEstimateImportAndDuplicate) {
    Home h;
    auto created = h.ok("cmd_create_instance", {{"req", {{"name", "Packed"}, {"minecraftVersion", "1.20.1"}, {"loader", "fabric"}}}});
    std::string id = created["id"];
    touch(h.game(id) / "options.txt", std::string(1000, 'o'));

    auto est = h.ok("cmd_estimate_export_size",
                    {{"instanceId", id}, {"lightweight", false}, {"includeMods", true}, {"includeShaders", true},
                     {"includeResourcePacks", true}, {"includeConfig", true}, {"includeOptions", true},
                     {"includeSaves", true}, {"includeServers", true}});
    EXPECT_EQ(est, 1512);

    auto pack = h.dir / "p.mxpack";
    auto r = h.run("cmd_export_instance", export_args(id, pack));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "null");
    bool done = false;
    for (auto& e : r.events()) done = done || e.dump().find("export:done") != std::string::npos;
    EXPECT_TRUE(done) << r.err;

    auto imported = h.ok("cmd_import_instance", {{"srcPath", pack.string()}, {"taskId", nullptr}});
    ASSERT_TRUE(imported.is_object()) << imported;
    EXPECT_EQ(imported["name"], "Packed");
    EXPECT_EQ(kit::read_file(h.game(imported["id"]) / "options.txt"), std::string(1000, 'o'));

    auto copy = h.ok("cmd_duplicate_instance", {{"id", id}});
    EXPECT_EQ(copy["name"], "Packed (copy)");

    auto mr = h.dir / "p.mrpack";
    auto m = h.run("cmd_export_mrpack", {{"instanceId", id}, {"destPath", mr.string()}, {"includeMods", false},
                                         {"includeShaders", false}, {"includeResourcePacks", false},
                                         {"includeConfig", false}, {"includeOptions", true}, {"includeSaves", false},
                                         {"includeServers", false}});
    ASSERT_EQ(m.exit_code, 0) << m.out << m.err;
    auto zip = archive::ZipReader::open(mr);
    ASSERT_TRUE(zip.has_value());
    EXPECT_NE(zip->find("overrides/options.txt"), nullptr);

    EXPECT_EQ(h.ok("cmd_download_import", {{"instanceId", id}}), nullptr);
}

TEST(InvokePacks, AFlagOfTheWrongTypeIsRefusedBeforeAnyWork) {
    Home h;
    auto args = export_args("x", h.dir / "never.mxpack");
    args["includeSaves"] = "yes";
    auto r = h.run("cmd_export_instance", args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("includeSaves"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(h.dir / "never.mxpack"));
}
