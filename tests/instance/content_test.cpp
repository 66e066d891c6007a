/*
 * Checks listing, toggling, locking, ignoring and removing of content against real files in
 * temporary folders. A content file is on disk as `a.jar` when enabled or `a.jar.disabled` when
 * disabled, and callers name it `a.jar` in both cases. Extra facts about it sit in a JSON sidecar
 * under `.meta`, which a listing merges over default values. The tests lay out files and sidecars
 * by hand, call the instance functions, then compare the returned records, the error texts and
 * what is left on disk.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lib/fsfault.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// The project doubles as the display name, so the name in a listing shows whether the sidecar was
// used or the default, the file name without its extension. With modrinth false the key is left
// out altogether, not written as false, which makes the sidecar incomplete.
std::string sidecar(const std::string& project, const std::string& filename, bool modrinth = true) {
    lib::Json o = lib::Json::object();
    o["projectId"] = project;
    o["versionId"] = "v-" + project;
    o["name"] = project;
    o["filename"] = filename;
    if (modrinth) o["modrinth"] = true;
    return lib::pretty(o);
}

// Cuts a record down to the three fields most listing tests compare. The defaulted equality lets
// whole vectors be compared, so order and length are checked along with the values.
struct Row {
    std::string filename;
    std::string name;
    bool enabled;
    bool operator==(const Row&) const = default;
};
std::vector<Row> rows(const std::vector<records::InstalledMod>& mods) {
    std::vector<Row> out;
    for (const auto& m : mods) out.push_back({m.filename, m.name, m.enabled});
    return out;
}

}  // namespace

TEST(ListContent, KeepsOnlyContentFilesInBothForms) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    // `e.JAR` is left out because the extension match respects case, and `.disabled` because no
    // name remains before the suffix. `x.jar` is there in both forms and must give a single row,
    // the enabled one.
    for (auto n : {"a.jar", "b.jar.disabled", "c.zip", "d.txt", "e.JAR", ".disabled", "x.jar", "x.jar.disabled"})
        touch(mods / n);
    // A folder and a symlink with fitting names must not list either, so a matching name alone is
    // not enough.
    fs::create_directories(mods / "f.jar");
    fs::create_symlink(mods / "a.jar", mods / "g.jar");
    auto r = instance::list_content(env.app, id, "mods");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(rows(*r), (std::vector<Row>{{"a.jar", "a", true}, {"b.jar", "b", false}, {"c.zip", "c", true},
                                          {"x.jar", "x", true}}));
    // Row covers three fields, so this compares one full record: without a sidecar,
    // `b.jar.disabled` equals the defaults for `b.jar` except for enabled.
    EXPECT_EQ((*r)[1], [] {
        auto d = records::default_content_meta("b.jar");
        d.enabled = false;
        return d;
    }());
}

TEST(ListContent, MergesSidecarsAndSortsByNameIgnoringCase) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "z.jar");
    touch(mods / "a.jar");
    touch(mods / "m.jar");
    touch(mods / "q.jar");
    // A sidecar is matched by its filename field, not by its own name: `other.json` describes
    // `a.jar`.
    touch(mods / ".meta" / "other.json", sidecar("beta", "a.jar"));
    touch(mods / ".meta" / "z.jar.json", sidecar("Alpha", "z.jar"));
    // The filename inside is `..\m.jar`; a backslash path is refused even on a platform where it
    // is not a separator.
    touch(mods / ".meta" / "m.jar.json", sidecar("evil", "..\\m.jar"));
    touch(mods / ".meta" / "q.jar.json", sidecar("nomodrinth", "q.jar", false));
    // No `gone.jar` exists on disk, so this sidecar must not produce a row.
    touch(mods / ".meta" / "gone.jar.json", sidecar("gone", "gone.jar"));
    auto r = instance::list_content(env.app, id, "mods");
    ASSERT_TRUE(r) << r.error();
    // Unsafe and incomplete sidecars are skipped: m.jar and q.jar list with their defaults.
    EXPECT_EQ(rows(*r), (std::vector<Row>{{"z.jar", "Alpha", true}, {"a.jar", "beta", true},
                                          {"m.jar", "m", true}, {"q.jar", "q", true}}));
    EXPECT_TRUE((*r)[0].modrinth);
    EXPECT_FALSE((*r)[3].modrinth);
}

TEST(ListContent, EqualNamesKeepFileOrder) {
    fixture::Env env;
    auto id = env.add();
    auto packs = env.game(id) / "resourcepacks";
    touch(packs / "b.zip");
    touch(packs / "a.zip");
    // "Same" and "same" are equal once case is ignored, so the file name decides: `a.zip` comes
    // first although `b.zip` was created earlier.
    touch(packs / ".meta" / "a.zip.json", sidecar("Same", "a.zip"));
    touch(packs / ".meta" / "b.zip.json", sidecar("same", "b.zip"));
    auto r = instance::list_content(env.app, id, "resourcepacks");
    ASSERT_TRUE(r);
    EXPECT_EQ(rows(*r), (std::vector<Row>{{"a.zip", "Same", true}, {"b.zip", "same", true}}));
}

TEST(ListContent, FolderCheckAndMissingFolder) {
    fixture::Env env;
    auto id = env.add();
    EXPECT_EQ(instance::list_content(env.app, id, "saves").error(), "Invalid content folder: saves");
    // Folder names are matched with case, so "Mods" is refused even where "mods" is allowed.
    EXPECT_EQ(instance::list_content(env.app, id, "Mods").error(), "Invalid content folder: Mods");
    auto r = instance::list_content(env.app, id, "shaderpacks");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    // An id that can name no folder lists as empty, never outside the instances folder.
    touch(env.data() / "mods" / "outside.jar");
    // Listing answers these ids with an empty success, while the commands that change content
    // answer "Instance .. not found" for the same kind of id.
    for (auto bad : {"..", ".", "", "../x"}) {
        auto l = instance::list_content(env.app, bad, "mods");
        ASSERT_TRUE(l);
        EXPECT_TRUE(l->empty()) << bad;
    }
}

TEST(ToggleContent, FormsAndErrors) {
    kit::TempDir d;
    auto f = d.path();
    touch(f / "a.jar");
    touch(f / "x.jar");
    touch(f / "x.jar.disabled", "other");
    ASSERT_TRUE(instance::toggle_content_file(f, "a.jar", false));
    EXPECT_TRUE(fs::exists(f / "a.jar.disabled"));
    EXPECT_FALSE(fs::exists(f / "a.jar"));
    // Asking for the state a file already has succeeds and changes nothing, so callers may repeat
    // a toggle.
    EXPECT_TRUE(instance::toggle_content_file(f, "a.jar", false));  // already disabled
    ASSERT_TRUE(instance::toggle_content_file(f, "a.jar", true));
    EXPECT_TRUE(instance::toggle_content_file(f, "a.jar", true));  // already enabled
    EXPECT_TRUE(fs::exists(f / "a.jar"));
    // With both forms present, renaming either one would replace the other, so both directions are
    // refused. The differing content "other" shows afterwards that the disabled copy was not
    // overwritten.
    for (bool want : {true, false}) {
        auto r = instance::toggle_content_file(f, "x.jar", want);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Both enabled and disabled copies of x.jar exist");
    }
    EXPECT_EQ(kit::read_file(f / "x.jar.disabled"), "other");
    EXPECT_EQ(instance::toggle_content_file(f, "none.jar", true).error(), "none.jar not found");
}

TEST(ContentCommands, LockIgnoreAndRemoveWriteExactSidecars) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "b.jar.disabled");
    touch(mods / "c.jar");
    touch(mods / ".meta" / "c.jar.json", sidecar("proj", "c.jar"));

    ASSERT_TRUE(instance::set_content_locked(env.app, id, "mods", "b.jar", true));
    // There was no sidecar before, so the lock writes one from the defaults: both ids are the file
    // name and the name drops the extension. The comparison is on text, so key order, indentation
    // and explicit nulls matter too.
    EXPECT_EQ(kit::read_file(mods / ".meta" / "b.jar.json"),
              "{\n  \"projectId\": \"b.jar\",\n  \"versionId\": \"b.jar\",\n  \"name\": \"b\",\n"
              "  \"filename\": \"b.jar\",\n  \"modrinth\": false,\n  \"iconUrl\": null,\n"
              "  \"description\": null,\n  \"ignored\": false,\n  \"clientSide\": null,\n"
              "  \"serverSide\": null,\n  \"enabled\": true,\n  \"locked\": true\n}");
    auto listed = instance::list_content(env.app, id, "mods");
    ASSERT_TRUE(listed);
    // The sidecar just written says enabled is true, but the file on disk is `b.jar.disabled`. The
    // listing must take the state from the file's form, not from the sidecar.
    EXPECT_FALSE((*listed)[0].enabled);
    EXPECT_TRUE((*listed)[0].locked);

    // Locking keeps the catalogue link; ignoring replaces the record with a fresh local one.
    ASSERT_TRUE(instance::set_content_locked(env.app, id, "mods", "c.jar", true));
    auto locked = lib::read_text<records::InstalledMod>(kit::read_file(mods / ".meta" / "c.jar.json"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->projectId, "proj");
    EXPECT_TRUE(locked->locked);
    ASSERT_TRUE(instance::ignore_content_file(env.app, id, "mods", "c.jar"));
    // The expected record starts from the defaults with ignored set, so both the "proj" link and
    // the lock made just before must be gone.
    auto want = records::default_content_meta("c.jar");
    want.ignored = true;
    EXPECT_EQ(kit::read_file(mods / ".meta" / "c.jar.json"), records::content_meta_file_text(want));

    // Given the plain name, removal finds the disabled form and deletes the sidecar with it. A
    // second removal has nothing left to find and fails.
    ASSERT_TRUE(instance::remove_content_file(env.app, id, "mods", "b.jar"));
    EXPECT_FALSE(fs::exists(mods / "b.jar.disabled"));
    EXPECT_FALSE(fs::exists(mods / ".meta" / "b.jar.json"));
    EXPECT_EQ(instance::remove_content_file(env.app, id, "mods", "b.jar").error(), "b.jar not found");
}

TEST(ContentCommands, RemoveOfBothFormsKeepsTheDisabledCopy) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "x.jar");
    touch(mods / "x.jar.disabled");
    touch(mods / ".meta" / "x.jar.json", sidecar("proj", "x.jar"));
    // Removal takes the enabled `x.jar` and the sidecar but leaves `x.jar.disabled`. The survivor
    // then lists with its default projectId, `x.jar`, instead of "proj".
    ASSERT_TRUE(instance::remove_content_file(env.app, id, "mods", "x.jar"));
    auto r = instance::list_content(env.app, id, "mods");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].projectId, "x.jar");
    EXPECT_FALSE((*r)[0].enabled);
}

TEST(ContentCommands, ChecksComeInOrderAndUnknownInstancesGetNoFolders) {
    fixture::Env env;
    auto id = env.add();
    // The first row has a bad folder and a bad file name, and the folder error must win.
    // `a..b.jar` holds no separator but is still refused for its two dots.
    struct Case {
        std::string id, folder, file, want;
    } cases[] = {
        {id, "saves", "../x", "Invalid content folder: saves"},
        {id, "mods", "../x.jar", "Invalid filename: ../x.jar"},
        {id, "mods", ".", "Invalid filename: ."},
        {id, "mods", "a..b.jar", "Invalid filename: a..b.jar"},
        {"nope", "mods", "a.jar", "Instance nope not found"},
        {"..", "mods", "a.jar", "Instance .. not found"},
    };
    // The four changing commands share one set of checks, so each row expects the same text from
    // each of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.folder + "/" + c.file);
        EXPECT_EQ(instance::set_content_locked(env.app, c.id, c.folder, c.file, true).error(), c.want);
        EXPECT_EQ(instance::ignore_content_file(env.app, c.id, c.folder, c.file).error(), c.want);
        EXPECT_EQ(instance::set_content_enabled(env.app, c.id, c.folder, c.file, true).error(), c.want);
        EXPECT_EQ(instance::remove_content_file(env.app, c.id, c.folder, c.file).error(), c.want);
    }
    // A refused call must leave no trace on disk: no folder for the unknown id, and nothing beside
    // the instances folder from the id `..`.
    EXPECT_FALSE(fs::exists(env.data() / "instances" / "nope"));
    EXPECT_FALSE(fs::exists(env.data() / "mods"));
}

TEST(InstalledContent, DropsSidecarsWithoutFiles) {
    kit::TempDir d;
    auto f = d.path();
    touch(f / "a.jar.disabled");
    touch(f / ".meta" / "a.jar.json", sidecar("a", "a.jar"));
    touch(f / ".meta" / "b.jar.json", sidecar("b", "b.jar"));
    // This sidecar names `a.jar`, which does exist, so it is its own `.morvex-partial-` name that
    // must rule it out. Were it read, projectId "c" could take the place of "a".
    touch(f / ".meta" / ".morvex-partial-c.jar.json", sidecar("c", "a.jar"));
    auto got = instance::load_installed_content(f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].projectId, "a");
    EXPECT_FALSE(got[0].enabled);
}

TEST(ToggleContent, RenameFailuresBecomeTheirTexts) {
    kit::TempDir d;
    touch(d / "a.jar");
    {
        // The fault lasts as long as this object, so the block ends it before the next error code
        // is set up. EBUSY gets a text of its own, while EACCES below gets the general system
        // text.
        lib::fsfault::Scoped busy(lib::fsfault::Op::rename, "a.jar", EBUSY);
        EXPECT_EQ(instance::toggle_content_file(d.path(), "a.jar", false).error(),
                  "The file is in use. Stop the game before changing mods.");
    }
    {
        lib::fsfault::Scoped denied(lib::fsfault::Op::rename, "a.jar", EACCES);
        EXPECT_EQ(instance::toggle_content_file(d.path(), "a.jar", false).error(), paths::os_error_text(EACCES));
    }
    // A failed rename must leave the file under its old name.
    EXPECT_TRUE(fs::exists(d / "a.jar"));
}
