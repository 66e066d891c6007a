// Every stored document, written over and over by a process killed at a random moment, is
// afterwards the old or the new version, never torn; anything else left is a partial file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "locale/locale.hpp"
#include "paths/paths.hpp"
#include "skins/skins.hpp"

namespace fs = std::filesystem;

namespace {

// Both callbacks take the same TestApp, and file must name the document that write replaces. The
// child calls write with n = 1, 2, 3 and so on without end, so write has to accept any n and give
// a parseable document for it.
struct Writer {
    const char* what;
    std::function<fs::path(kit::TestApp&)> file;
    std::function<void(kit::TestApp&, std::uint64_t n)> write;  // the n-th version
};

// At 200,000 bytes a field takes long enough to write that a kill can land in the middle of it.
std::string big(char c) { return std::string(200000, c); }

}  // namespace

TEST(KillDuringWrite, StoredDocumentsAreNeverTorn) {
    // The storage.json writer cuts its folder name to 200 characters, because a single path
    // component is usually limited to 255 bytes. The other three writers carry a full-size field.
    const Writer writers[] = {
        {"storage.json", [](kit::TestApp& t) { return t.app.app_data_dir() / "storage.json"; },
         [](kit::TestApp& t, std::uint64_t n) {
             (void)paths::save_data_dir_setting(t.app, t.dir / ("data-" + std::to_string(n % 2) + big('d')).substr(0, 200));
         }},
        {"locale file", [](kit::TestApp& t) { return t.app.app_data_dir() / "locales" / "xx.json"; },
         [](kit::TestApp& t, std::uint64_t n) {
             // Built on the first call, which is the parent's write of version 0, so forked
             // children inherit the finished strings. Version 0 picks b and version 1 picks a, so
             // neighbouring versions differ.
             static const std::string a = R"({"a":")" + big('a') + R"("})", b = R"({"a":")" + big('b') + R"("})";
             const locale::BuiltinLocale row{"xx", n % 2 ? a : b};
             locale::install_locales(t.app.app_data_dir() / "locales", std::span(&row, 1));
         }},
        {"content sidecar", [](kit::TestApp& t) { return records::content_meta_path(t.dir / "mods", "a.jar"); },
         [](kit::TestApp& t, std::uint64_t n) {
             records::InstalledMod rec;
             rec.projectId = "p";
             // The changing id tells versions apart, while the fixed filename keeps them all on
             // the same sidecar.
             rec.versionId = std::to_string(n);
             rec.name = big('n');
             rec.filename = "a.jar";
             (void)records::write_content_meta(t.dir / "mods", rec);
         }},
        {"skins.json", [](kit::TestApp& t) { return skins::saved_skins_path(t.app); },
         [](kit::TestApp& t, std::uint64_t n) {
             (void)skins::write_saved_skins(t.app, {skins::SavedSkin{"id", std::to_string(n), false, big('s'), std::nullopt}});
         }},
    };
    // The fixed seed repeats the same series of delays on every run, though where a kill lands
    // still depends on scheduling.
    std::mt19937 rng(99);
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        kit::TestApp t;
        fs::create_directories(t.app.app_data_dir());
        fs::create_directories(t.dir / "mods");
        // Version 0 has to exist before the first kill; a child killed before its first write
        // finished would otherwise leave nothing to parse.
        w.write(t, 0);
        const fs::path file = w.file(t);
        ASSERT_TRUE(lib::parse_text(kit::read_file(file))) << file;
        for (int round = 0; round < 30; ++round) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The loop has no exit, so the child doesn't run on into the parent's checks. It
                // ends by SIGKILL, after a delay of 0 to 19,999 microseconds.
                for (std::uint64_t n = 1;; ++n) w.write(t, n);
            }
            ::usleep(rng() % 20000);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // waitpid has already reaped the child, so nothing is writing during this read. The
            // next round starts from whatever this one left on disk.
            auto text = kit::read_file(file);
            // Old and new versions both pass; a file cut inside the long field lacks its closing
            // quote and brace and fails to parse.
            ASSERT_TRUE(lib::parse_text(text)) << "round " << round << ": " << text.size() << " bytes";
        }
        for (const auto& e : fs::directory_iterator(file.parent_path())) {
            auto name = e.path().filename().string();
            // The path comparison works because the iterator was opened on file.parent_path(), so
            // its entries carry the same prefix as file. Subfolders are skipped, not searched.
            if (e.path() == file || !e.is_regular_file() || name.ends_with(".lock") || name == "storage.json" ||
                name == "token.key")
                continue;
            EXPECT_TRUE(name.starts_with(paths::kPartialPrefix)) << name;
        }
    }
}
