/*
 * Checks the path from a changed file to an app event, and the watcher that gathers the changes.
 * The functions that classify a path, a file name or text are run over small tables, and the emit
 * functions get hand-made batches and a TestApp that records events. The Debouncer tests work on
 * real temporary folders in real time: batches of paths arrive on a BatchChannel shared with the
 * test, which reads them there. The last tests run the content watcher itself, from written files
 * to recorded events. Sleeps and drain times have to stay longer than the debounce interval in
 * use.
 */
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "watch/watch.hpp"

namespace {

using namespace watch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// No test here creates this folder, so paths below it have to be classified from their text alone.
const fs::path kWatched = "/data/instances";

// Below the watched root a path must have exactly four parts: instance, "minecraft", a content
// folder and one entry. mods/sodium.jar under abc fits and gives {"abc", "mods"};
// saves/World/level.dat has a part too many, and the bare mods folder one too few.
TEST(ClassifyContentChange, OnlyEntriesDirectlyInsideContentFolders) {
    struct Case {
        const char* path;
        // Empty means the path is ignored. The rows for this include a hidden instance folder,
        // "Mods" in the wrong case, an instance name that is not UTF-8, and "instances-old", which
        // a plain text prefix check would wrongly accept.
        std::optional<ContentChange> want;
    } cases[] = {
        {"/data/instances/abc/minecraft/mods/sodium.jar", ContentChange{"abc", "mods"}},
        {"/data/instances/abc/minecraft/mods/sodium.jar.disabled", ContentChange{"abc", "mods"}},
        {"/data/instances/abc/minecraft/saves/World", ContentChange{"abc", "saves"}},
        {"/data/instances/abc/minecraft/resourcepacks/p.zip", ContentChange{"abc", "resourcepacks"}},
        {"/data/instances/abc/minecraft/shaderpacks/s.zip", ContentChange{"abc", "shaderpacks"}},
        {"/data/instances/abc/minecraft/screenshots/a.png", ContentChange{"abc", "screenshots"}},
        {"/data/instances/abc/minecraft/saves/World/level.dat", std::nullopt},
        {"/data/instances/abc/minecraft/mods/.meta/sodium.jar.json", std::nullopt},
        {"/data/instances/abc/minecraft/config/x.toml", std::nullopt},
        {"/data/instances/abc/minecraft/mods", std::nullopt},
        {"/data/instances/.trash/minecraft/mods/a.jar", std::nullopt},
        {"/data/instances/abc/minecraft/Mods/a.jar", std::nullopt},
        {"/data/instances/abc/game/mods/a.jar", std::nullopt},
        {"/elsewhere/abc/minecraft/mods/a.jar", std::nullopt},
        {"/data/instances-old/abc/minecraft/mods/a.jar", std::nullopt},
        {"/data/instances/a\xff/minecraft/mods/a.jar", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classify_content_change(c.path, kWatched), c.want);
        // A root with a trailing slash has an extra empty last component in std::filesystem, so
        // comparing it part by part without care would match nothing.
        EXPECT_EQ(classify_content_change(c.path, "/data/instances/"), c.want);
    }
}

TEST(ContentChanges, DistinctAndOrderedByInstanceThenFolder) {
    std::vector<fs::path> batch = {
        kWatched / "b/minecraft/saves/W",  kWatched / "b/minecraft/mods/x.jar", kWatched / "a/minecraft/mods/1.jar",
        kWatched / "a/minecraft/mods/2.jar", kWatched / "a/minecraft/mods/3.jar", kWatched / "a/minecraft/config/c",
    };
    // The batch lists b before a and saves before mods, so this order can only come from sorting.
    // The three jars of a fold into one change, and config adds none.
    std::vector<ContentChange> want = {{"a", "mods"}, {"b", "mods"}, {"b", "saves"}};
    EXPECT_EQ(content_changes(batch, kWatched), want);
}

TEST(EmitContentBatch, OneEventPerChangeWithFolderFirst) {
    kit::TestApp t;
    emit_content_batch(t.app, Batch{{kWatched / "i1/minecraft/mods/a.jar", kWatched / "i1/minecraft/mods/b.jar"}, {}},
                       kWatched);
    // A batch that carries an error has no paths, so it must add no event to the one from the
    // batch before.
    emit_content_batch(t.app, Batch{{}, std::string("boom")}, kWatched);
    auto ev = t.events->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "content:changed");
    // Comparing the text pins the order of the keys as well as their values.
    EXPECT_EQ(lib::compact(ev[0].payload), R"({"folder":"mods","instanceId":"i1"})");
}

// The stem is what stays when a final ".json" is cut off, and it must be non-empty, valid UTF-8.
// So "..json" gives ".", while ".json" leaves nothing and is refused.
TEST(JsonNameStem, LowerCaseJsonExtensionOnly) {
    struct Case {
        std::string name;
        std::optional<std::string> want;
    } cases[] = {
        {"de.json", "de"}, {"pt-BR.json", "pt-BR"}, {"a.b.json", "a.b"}, {"..json", "."},
        {".json", std::nullopt}, {"Fr.JSON", std::nullopt}, {"README.txt", std::nullopt},
        {"json", std::nullopt},  {"x.json.bak", std::nullopt}, {"\xff.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_name_stem(c.name), c.want);
    }
}

// Each JSON file gives its own event in batch order, not sorted: b comes before a in the last row.
// The single scan follows even when no file in the batch qualified.
TEST(EmitLocaleBatch, ChangedFilesThenOneScan) {
    struct Case {
        std::vector<fs::path> paths;
        std::vector<std::string> want;  // event names, with the payload of locale:changed after '='
    } cases[] = {
        {{"/l/de.json"}, {"locale:changed=de", "locale:scan"}},
        {{"/l/README.txt"}, {"locale:scan"}},
        {{"/l/X.JSON"}, {"locale:scan"}},
        {{"/l/b.json", "/l/a.json"}, {"locale:changed=b", "locale:changed=a", "locale:scan"}},
    };
    for (const auto& c : cases) {
        kit::TestApp t;
        emit_locale_batch(t.app, Batch{c.paths, {}});
        std::vector<std::string> got;
        // Only an event with a string payload gets the "=" part, so a scan that carried a string
        // would fail the comparison.
        for (const auto& e : t.events->events())
            got.push_back(e.payload.is_string() ? e.name + "=" + e.payload.get<std::string>() : e.name);
        EXPECT_EQ(got, c.want);
    }
}

TEST(EmitLocaleBatch, ErrorBatchIsALineAndNoEvent) {
    kit::TestApp t;
    // Capturing has to begin before the call, since the error line is written during it.
    testing::internal::CaptureStderr();
    emit_locale_batch(t.app, Batch{{}, std::string("queue overflowed")});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[locale watcher] queue overflowed\n");
    EXPECT_TRUE(t.events->events().empty());
}

TEST(Utf8, ValidAndLossy) {
    EXPECT_TRUE(valid_utf8("abc \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"));
    // In order: a byte that UTF-8 never uses, a lead byte with nothing after it, an overlong form,
    // a surrogate (U+D800), and a value above the last code point (U+110000).
    for (std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) EXPECT_FALSE(valid_utf8(bad));
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The bad byte becomes U+FFFD, three bytes long.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

// ---- the change watcher itself ------------------------------------------------------------------

struct Watching {
    // Declared before the debouncer, so the debouncer is destroyed first and this reference to the
    // channel goes last.
    std::shared_ptr<BatchChannel> ch = std::make_shared<BatchChannel>();
    std::unique_ptr<Debouncer> deb;
    Watching(std::chrono::milliseconds quiet, const fs::path& dir, bool recursive) {
        auto d = Debouncer::create(quiet, ch);
        // GoogleTest's fatal assertions cannot be used in a constructor, hence EXPECT here and
        // below.
        EXPECT_TRUE(d) << d.error();
        deb = std::move(*d);
        auto st = deb->watch(dir, recursive);
        EXPECT_TRUE(st) << st.error();
    }
    // Every path delivered until `quiet_for` passes without a batch.
    std::vector<Batch> drain(std::chrono::milliseconds quiet_for) {
        // The wait starts anew after each batch. With a quiet_for shorter than the debounce
        // interval the loop would end before a pending batch arrives.
        std::vector<Batch> out;
        while (auto b = ch->receive_for(quiet_for)) out.push_back(std::move(*b));
        return out;
    }
};

TEST(Debouncer, ABurstOfWritesIsOneDeliveryOfEachPath) {
    kit::TempDir d;
    Watching w(150ms, d.path(), false);
    // Taken before the first write, so the time measured below covers the whole quiet interval.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        kit::write_file(d / "a.json", std::to_string(i));
        kit::write_file(d / "b.json", std::to_string(i));
    }
    auto first = w.ch->receive_for(3s);
    ASSERT_TRUE(first);
    // The limit is 10 ms under the interval of 150 ms, as slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // not before the quiet interval
    std::vector<Batch> all{*first};
    for (auto& b : w.drain(500ms)) all.push_back(b);
    // A multiset keeps repeats, so a path delivered again in a later batch makes the final
    // comparison fail. Ten writes must end as two entries.
    std::multiset<fs::path> seen;
    for (const auto& b : all) {
        EXPECT_FALSE(b.error);
        std::set<fs::path> in_batch(b.paths.begin(), b.paths.end());
        EXPECT_EQ(in_batch.size(), b.paths.size());  // each path at most once per batch
        seen.insert(b.paths.begin(), b.paths.end());
    }
    EXPECT_EQ(seen, (std::multiset<fs::path>{d / "a.json", d / "b.json"}));
}

TEST(Debouncer, ContinuingChangesAreDeliveredAboutOncePerInterval) {
    kit::TempDir d;
    Watching w(200ms, d.path(), false);
    // Writes come about every 40 ms, so a quiet gap of 200 ms does not normally occur before the
    // end. A debouncer that waited for one would deliver a single batch; one delivery per interval
    // gives about 1200 / 200 = 6.
    auto until = std::chrono::steady_clock::now() + 1200ms;
    int i = 0;
    while (std::chrono::steady_clock::now() < until) {
        kit::write_file(d / "x.json", std::to_string(i++));
        std::this_thread::sleep_for(40ms);
    }
    auto batches = w.drain(500ms);
    EXPECT_GE(batches.size(), 3u);  // not held back until the writing stops
    EXPECT_LE(batches.size(), 9u);
}

TEST(Debouncer, RecursiveWatchFollowsNewFolders) {
    kit::TempDir d;
    fs::create_directories(d / "old" / "deep");
    Watching w(100ms, d.path(), true);
    kit::write_file(d / "old" / "deep" / "f", "1");
    fs::create_directories(d / "new" / "sub");
    kit::write_file(d / "new" / "sub" / "g", "1");
    // Gives the watcher time to take in the new folders. The file g may be written before they are
    // watched, so only h, written after this pause, is asserted.
    std::this_thread::sleep_for(300ms);
    kit::write_file(d / "new" / "sub" / "h", "1");
    std::set<fs::path> seen;
    for (const auto& b : w.drain(600ms)) seen.insert(b.paths.begin(), b.paths.end());
    EXPECT_TRUE(seen.contains(d / "old" / "deep" / "f"));
    EXPECT_TRUE(seen.contains(d / "new" / "sub" / "h"));
    // Paths are reported in the form of the folder given to watch, so callers can compare them
    // with that root.
    for (const auto& p : seen) EXPECT_TRUE(p.native().starts_with(d.path().native())) << p;
}

TEST(Debouncer, FolderMovedOutOfTheTreeNoLongerReports) {
    kit::TempDir d, outside;
    fs::create_directories(d / "inst" / "sub");
    fs::create_directories(d / "keep");
    Watching w(100ms, d.path(), true);
    fs::rename(d / "inst", outside / "inst");
    // The move has to be handled before the next write; otherwise a report of "late" under the old
    // name could be mere timing.
    std::this_thread::sleep_for(200ms);
    kit::write_file(outside / "inst" / "sub" / "late", "1");
    kit::write_file(d / "keep" / "f", "1");
    std::set<fs::path> seen;
    for (const auto& b : w.drain(500ms)) seen.insert(b.paths.begin(), b.paths.end());
    EXPECT_TRUE(seen.contains(d / "inst"));  // the move itself
    // Shows that the watcher still works, so the absence checked next is not just silence.
    EXPECT_TRUE(seen.contains(d / "keep" / "f"));
    EXPECT_FALSE(seen.contains(d / "inst" / "sub" / "late"));

    // Moved back in, it is watched again under its name.
    fs::rename(outside / "inst", d / "again");
    std::this_thread::sleep_for(200ms);
    kit::write_file(d / "again" / "sub" / "x", "1");
    seen.clear();
    for (const auto& b : w.drain(500ms)) seen.insert(b.paths.begin(), b.paths.end());
    EXPECT_TRUE(seen.contains(d / "again" / "sub" / "x"));
}

TEST(Debouncer, NonRecursiveWatchIgnoresSubfolders) {
    kit::TempDir d;
    fs::create_directories(d / "sub");
    Watching w(100ms, d.path(), false);
    kit::write_file(d / "sub" / "f", "1");
    std::set<fs::path> seen;
    for (const auto& b : w.drain(500ms)) seen.insert(b.paths.begin(), b.paths.end());
    // Only the file inside the subfolder must be absent; a report about "sub" itself would not
    // fail the test.
    EXPECT_FALSE(seen.contains(d / "sub" / "f"));
}

TEST(Debouncer, MissingFolderCannotBeWatched) {
    kit::TempDir d;
    auto ch = std::make_shared<BatchChannel>();
    auto deb = Debouncer::create(100ms, ch);
    ASSERT_TRUE(deb);
    // Creating the debouncer succeeds without a folder; the missing one shows up only here, as the
    // system's text with its error number.
    auto st = (*deb)->watch(d / "missing", true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

TEST(Debouncer, DestroyingItClosesTheChannel) {
    kit::TempDir d;
    auto ch = std::make_shared<BatchChannel>();
    {
        auto deb = Debouncer::create(100ms, ch);
        ASSERT_TRUE(deb);
        ASSERT_TRUE((*deb)->watch(d.path(), false));
    }
    auto start = std::chrono::steady_clock::now();
    // The test's own pointer keeps the channel alive after the debouncer is gone. This receive has
    // no timeout, so it returns only because the channel was closed, and empty because nothing was
    // written.
    EXPECT_FALSE(ch->receive());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
}

// ---- the content watcher from start ----------------------------------------------------------------

TEST(ContentWatcher, ReportsCopiedModsOnceAndIgnoresSidecars) {
    kit::TestApp t;
    fs::path instances = paths::data_dir(t.app) / "instances";
    start_content_watcher(t.app);
    EXPECT_TRUE(fs::is_directory(instances));  // made by the start
    std::this_thread::sleep_for(150ms);
    fs::create_directories(instances / "inst1" / "minecraft" / "mods" / ".meta");
    // The new folders need to be watched before the jars are written into them.
    std::this_thread::sleep_for(150ms);
    for (int i = 0; i < 10; ++i) kit::write_file(instances / "inst1/minecraft/mods" / fmt::format("m{}.jar", i), "x");
    kit::write_file(instances / "inst1/minecraft/mods/.meta/m1.jar.json", "{}");
    ASSERT_TRUE(t.events->wait_for("content:changed", kit::hang_bound()));
    // Waits past the first event so that late or repeated ones are counted below too.
    std::this_thread::sleep_for(1500ms);
    auto ev = t.events->named("content:changed");
    ASSERT_FALSE(ev.empty());
    EXPECT_LE(ev.size(), 3u);  // a burst is a handful of events at most, not one per file
    for (const auto& e : ev) EXPECT_EQ(lib::compact(e.payload), R"({"folder":"mods","instanceId":"inst1"})");
}

TEST(ContentWatcher, UnwatchableFolderEndsWithOneLine) {
    kit::TestApp t;
    fs::path missing = t.dir / "gone";
    testing::internal::CaptureStderr();
    // Runs on this thread and must return once watching fails; if it went on to wait for batches,
    // the test would hang.
    watch_content_folders(t.app, missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[content watcher] failed to watch " + missing.string() + ": No such file or directory (os error 2)\n");
}

}  // namespace
