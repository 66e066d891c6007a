// Files are not always files: every command that takes a path, and every start that reads a
// document of the data folder, answers quickly and without growing when the file is a FIFO or
// a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>

#include "kit/kit.hpp"
#include "lib/json.hpp"
#include "net/net.hpp"

namespace fs = std::filesystem;

namespace {

constexpr auto kAnswerWithin = kit::hang_bound();
constexpr auto kKillAfter = kAnswerWithin + kit::kHang;
// What a command may take beyond its run on an ordinary file.
constexpr long kGrowthKb = 64 * 1024;

enum class Special { fifo, zero, null };

const char* special_name(Special s) {
    switch (s) {
        case Special::fifo: return "FIFO";
        case Special::zero: return "/dev/zero";
        case Special::null: return "/dev/null";
    }
    return "?";
}

// Puts the special file at `p`. The devices are nodes of their own where the test may make them,
// so that nothing the command does to the file reaches the system's; else links to them.
void make_special(const fs::path& p, Special s) {
    std::error_code ec;
    fs::remove(p, ec);
    fs::create_directories(p.parent_path());
    if (s == Special::fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        return;
    }
    dev_t dev = s == Special::zero ? makedev(1, 5) : makedev(1, 3);
    if (::mknod(p.c_str(), S_IFCHR | 0666, dev) != 0) fs::create_symlink(s == Special::zero ? "/dev/zero" : "/dev/null", p);
}

std::vector<std::pair<std::string, std::string>> offline_env() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& e : net::endpoints()) env.emplace_back(std::string(e.env_var), "http://127.0.0.1:1");
    return env;
}

// A home with one instance "A" holding a world W with a data pack, a content file with its
// sidecar, presets and a follow state.
struct Home {
    kit::TempDir dir;
    std::string id;
    fs::path data() const { return dir / ".local" / "share" / "dev.morvex.launcher"; }
    fs::path inst() const { return data() / "instances" / id; }
    fs::path game() const { return inst() / "minecraft"; }

    kit::InvokeResult run(const std::string& cmd, const lib::Json& args) {
        return kit::invoke(dir.path(), cmd, lib::compact(args), {}, offline_env(), kKillAfter);
    }

    Home() {
        auto r = run("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto v = lib::parse_text(r.out);
        if (v && v->is_object()) id = (*v)["id"];
        kit::write_file(game() / "saves" / "W" / "level.dat", "not gzip");
        kit::write_file(game() / "saves" / "W" / "icon.png", "\x89PNG");
        kit::write_file(game() / "mods" / "a.jar", "jar");
        kit::write_file(game() / "mods" / ".meta" / "a.jar.json", "{}");
        kit::write_file(inst() / "mod-presets.json", "[]");
        kit::write_file(game() / "config" / "c.toml", "c = 1");
        kit::write_file(inst() / "last-good" / "config" / "c.toml", "c = 0");
        kit::write_file(inst() / "last-good" / "setup.json",
                        R"({"takenAt":"2026-01-01T00:00:00Z","minecraftVersion":"1.20.1","loader":"vanilla","loaderVersion":null})");
        kit::write_file(inst() / "share-state.json", "{}");
        kit::write_file(data() / "skins.json", "[]");
        kit::write_file(data() / "storage.json", "{}");
        kit::write_file(data() / "token.key", "00\n");
    }
};

struct Case {
    std::string what;
    std::string cmd;
    // The command's arguments for a path (the special file for path arguments).
    std::function<lib::Json(const Home&, const std::string& path)> args;
    // For a data-folder document: where it lives (empty for a path argument).
    std::function<fs::path(const Home&)> document;
    // For a path argument: the special file's name.
    std::string name = "special.zip";
};

kit::InvokeResult run_case(Home& h, const Case& c, const std::string& path) { return h.run(c.cmd, c.args(h, path)); }

}  // namespace

TEST(SpecialFiles, EveryPathAndDocumentAnswersQuicklyWithoutGrowing) {
    Home h;
    ASSERT_FALSE(h.id.empty());
    auto none = [](const Home&, const std::string&) { return lib::Json::object(); };
    auto with_id = [](const Home& h, const std::string&) { return lib::Json{{"instanceId", h.id}}; };
    std::vector<Case> cases = {
        {"skin file", "cmd_read_skin_file", [](const Home&, const std::string& p) { return lib::Json{{"path", p}}; }, {}},
        {"instance pack", "cmd_import_instance",
         [](const Home&, const std::string& p) { return lib::Json{{"srcPath", p}, {"taskId", nullptr}}; }, {}},
        {"modpack file", "cmd_import_mrpack_file",
         [](const Home&, const std::string& p) { return lib::Json{{"path", p}, {"name", nullptr}, {"taskId", nullptr}}; }, {}},
        {"world archive", "cmd_import_world",
         [](const Home& h, const std::string& p) { return lib::Json{{"instanceId", h.id}, {"zipPath", p}}; }, {}},
        {"publisher key", "cmd_share_import_key",
         [](const Home& h, const std::string& p) { return lib::Json{{"instanceId", h.id}, {"srcPath", p}}; }, {}},
        {"added archive", "cmd_add_local_files",
         [](const Home& h, const std::string& p) {
             return lib::Json{{"instanceId", h.id}, {"paths", lib::Json::array({p})}};
         },
         {}},
        {"added mod", "cmd_add_local_files",
         [](const Home& h, const std::string& p) {
             return lib::Json{{"instanceId", h.id}, {"paths", lib::Json::array({p})}};
         },
         {},
         "special.jar"},
        {"data pack", "cmd_install_datapack",
         [](const Home& h, const std::string& p) {
             return lib::Json{{"instanceId", h.id}, {"worldName", "W"}, {"filePath", p}};
         },
         {}},
        {"level.dat", "cmd_list_worlds", with_id, [](const Home& h) { return h.game() / "saves" / "W" / "level.dat"; }},
        {"world icon", "cmd_list_worlds", with_id, [](const Home& h) { return h.game() / "saves" / "W" / "icon.png"; }},
        {"content sidecar", "cmd_list_content",
         [](const Home& h, const std::string&) { return lib::Json{{"instanceId", h.id}, {"folder", "mods"}}; },
         [](const Home& h) { return h.game() / "mods" / ".meta" / "a.jar.json"; }},
        {"presets", "cmd_list_mod_presets", with_id, [](const Home& h) { return h.inst() / "mod-presets.json"; }},
        // Compared before the markings replace the working setup it is compared with.
        {"compared config file", "cmd_last_good_diff", with_id, [](const Home& h) { return h.game() / "config" / "c.toml"; }},
        {"marked config file", "cmd_mark_working", with_id, [](const Home& h) { return h.game() / "config" / "c.toml"; }},
        {"marked mod", "cmd_mark_working", with_id, [](const Home& h) { return h.game() / "mods" / "b.jar"; }},
        {"follow state", "cmd_share_optional", with_id, [](const Home& h) { return h.inst() / "share-state.json"; }},
        {"launcher document", "cmd_get_settings", none, [](const Home& h) { return h.data() / "launcher_profiles.json"; }},
        {"token key", "cmd_get_settings", none, [](const Home& h) { return h.data() / "token.key"; }},
        {"saved skins", "cmd_list_saved_skins", none, [](const Home& h) { return h.data() / "skins.json"; }},
        {"storage setting", "cmd_get_settings", none, [](const Home& h) { return h.data() / "storage.json"; }},
        {"locale file", "cmd_read_locale", [](const Home&, const std::string&) { return lib::Json{{"code", "en-us"}}; },
         [](const Home& h) { return h.data() / "locales" / "en-us.json"; }},
    };
    kit::TempDir outside;
    kit::write_file(outside / "plain.bin", "plain");
    for (const auto& c : cases) {
        // The same command on an ordinary file first: what it costs anyway.
        fs::path doc = c.document ? c.document(h) : outside / c.name;
        std::string keep = c.document && fs::exists(doc) ? kit::read_file(doc) : std::string();
        auto base = run_case(h, c, (outside / "plain.bin").string());
        for (Special s : {Special::fifo, Special::zero, Special::null}) {
            SCOPED_TRACE(c.what + " as " + special_name(s));
            make_special(doc, s);
            auto r = run_case(h, c, doc.string());
            EXPECT_NE(r.exit_code, 128 + 9) << "never answered";
            EXPECT_LT(r.elapsed, kAnswerWithin) << r.out;
            EXPECT_LT(r.max_rss_kb, base.max_rss_kb + kGrowthKb);
        }
        std::error_code ec;
        fs::remove(doc, ec);
        if (c.document && !keep.empty()) kit::write_file(doc, keep);
    }
}

// The document and its backup of a start where the document does not read: the backup is read
// next, and a special file there holds up nothing either.
TEST(SpecialFiles, SpecialBackupOfAnUnreadableDocument) {
    Home h;
    kit::write_file(h.data() / "launcher_profiles.json", "{ not json");
    for (Special s : {Special::fifo, Special::zero}) {
        SCOPED_TRACE(special_name(s));
        make_special(h.data() / "launcher_profiles.json.bak", s);
        auto r = h.run("cmd_profiles_save_blocked", lib::Json::object());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_LT(r.elapsed, kAnswerWithin);
        EXPECT_EQ(r.out, "true");
    }
}

// A document that is a link is read through it, but what it points to is never changed: the
// start-up tightening of the document's mode stays with files of the data folder's own.
TEST(SpecialFiles, ALinkedDocumentsTargetKeepsItsMode) {
    Home h;
    kit::TempDir elsewhere;
    fs::path doc = h.data() / "launcher_profiles.json";
    fs::copy_file(doc, elsewhere / "profiles.json");
    ::chmod((elsewhere / "profiles.json").c_str(), 0644);
    fs::remove(doc);
    fs::create_symlink(elsewhere / "profiles.json", doc);
    auto r = h.run("cmd_get_settings", lib::Json::object());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((elsewhere / "profiles.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}
