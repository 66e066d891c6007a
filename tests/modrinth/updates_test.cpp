/*
 * Runs the update path against a fake catalogue and real files in a temporary instance. Files are
 * hashed, looked up by digest in bulk, then asked for project by project where the bulk answer has
 * no match, and a chosen update replaces the file together with its sidecar. The sidecars on disk
 * are the state these steps share: they decide which files are candidates, and they carry the
 * lock, the enabled flag and the sides over to the new file. Other tests cover the lookup that
 * fills in missing sides and the fake's own demand for a JSON content type.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "lib/fsfault.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"

using fixture::touch;
using fixture::version_json;
using lib::Json;
namespace fs = std::filesystem;

TEST(HashFile, Sha1OfFilesAroundThePieceSize) {
    kit::TempDir dir;
    // The sizes sit just below, at and just above 65536 bytes, with an empty file and one of
    // several pieces, so a lost or repeated piece at a boundary changes the digest.
    for (std::size_t n : {0u, 65535u, 65536u, 65537u, 200000u}) {
        std::string bytes(n, '\0');
        // Varies the bytes (7, 38, 69 and so on, wrapping at 256), so that a shifted read is
        // noticed, which a file of equal bytes would hide.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
        auto p = dir / ("f" + std::to_string(n));
        kit::write_file(p, bytes);
        EXPECT_EQ(modrinth::hash_file_sha1(p), lib::sha1_hex(bytes)) << n;
    }
    // The known SHA-1 of empty input, written out so that this check doesn't depend on
    // lib::sha1_hex being right.
    EXPECT_EQ(modrinth::hash_file_sha1(dir / "f0"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_FALSE(modrinth::hash_file_sha1(dir / "absent"));
}

namespace {
// An instance with a chosen loader, its game folder and a catalogue. The id and folder are set in
// the constructor body because the instance must first be added with that loader.
struct UpdateEnv {
    fixture::Env env;
    fixture::Catalogue cat;
    std::string id;
    fs::path game;
    explicit UpdateEnv(records::ModLoader loader = records::ModLoader::Fabric) {
        id = env.add(loader);
        game = env.game(id);
    }
    // A linked content file with its sidecar.
    void put(const std::string& folder, const std::string& file, const std::string& bytes, const std::string& project,
             const std::string& version, bool disabled = false, bool locked = false, bool linked = true) {
        // Only the file on disk gets the .disabled suffix. The sidecar keeps the plain name, which
        // is also the name that updates are reported under.
        touch(game / folder / (disabled ? file + ".disabled" : file), bytes);
        auto m = fixture::sidecar(project, version, file);
        m.locked = locked;
        m.modrinth = linked;
        ASSERT_TRUE(records::write_content_meta(game / folder, m));
    }
};
// Reduces updates to texts like "mods/a.jar->va2" and sorts them, so the comparison doesn't depend
// on the order in which they were found.
std::vector<std::string> keys(const std::vector<records::ContentUpdate>& us) {
    std::vector<std::string> out;
    for (auto& u : us) out.push_back(u.folder + "/" + u.oldFilename + "->" + u.latestVersionId);
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

// Each file below stands for one path through the check: matched by digest, sharing a digest,
// already newest, falling back to its project, or not a candidate at all.
TEST(CheckUpdates, BatchesByDigestThenFallsBackPerProject) {
    UpdateEnv u;
    u.put("mods", "a.jar", "AAA", "pa", "va1");
    u.put("mods", "twin.jar", "AAA", "pt", "vt1");      // same bytes as a.jar
    u.put("mods", "d.jar", "DDD", "pd", "vd1", true);    // disabled
    u.put("mods", "cur.jar", "CCC", "pc", "vc1");        // already newest
    u.put("mods", "lock.jar", "LLL", "pl", "vl1", false, true);
    u.put("mods", "local.jar", "OOO", "po", "vo1", false, false, false);
    u.put("resourcepacks", "r.zip", "AAA", "pr", "vr1");  // same bytes, asked once with the loader
    u.put("shaderpacks", "s.zip", "SSS", "ps", "vs1");
    u.put("shaderpacks", "up.zip", "UUU", "pu", "vu1");   // digest answered in upper case
    // A sidecar whose file doesn't exist: there is nothing to hash, so it must not be counted.
    ASSERT_TRUE(records::write_content_meta(u.game / "mods", fixture::sidecar("px", "vx", "missing.jar")));

    Json newer = version_json("va2", "pa", {{"a2.jar", "https://cdn/a2.jar", "x", false}, {"a3.jar", "https://cdn/a3.jar", "y", false}});
    // The answer for CCC is vc1, the version already installed, so it offers no update. DDD is
    // absent, which sends d.jar to its project, and the junk entry must be ignored without
    // spoiling the rest.
    Json batch_loader{{lib::sha1_hex("AAA"), newer}, {lib::sha1_hex("CCC"), version_json("vc1", "pc", {{"c.jar", "u", "c"}})},
                      {"junk", "not a version"}};
    // One route serves both batches; the upper-case key never matches a local digest.
    auto upper = lib::sha1_hex("UUU");
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    batch_loader[upper] = version_json("vu2", "pu", {{"u2.zip", "https://cdn/u2.zip", "u"}});
    u.cat.post("/v2/version_files/update", batch_loader);
    u.cat.json("/v2/project/pd/version", Json::array({version_json("vd2", "pd", {{"d2.jar", "https://cdn/d2.jar", "d"}})}));
    u.cat.json("/v2/project/ps/version", Json::array({version_json("vs2", "ps", {})}));  // no files: no record
    u.cat.json("/v2/project/pu/version", Json::array());

    auto r = modrinth::check_updates(u.env.app, u.id);
    ASSERT_TRUE(r) << r.error();
    // One digest answers for three files: a.jar, twin.jar and r.zip all get va2, though their
    // sidecars name different projects. d.jar comes from its project's version list.
    EXPECT_EQ(keys(*r), (std::vector<std::string>{"mods/a.jar->va2", "mods/d.jar->vd2", "mods/twin.jar->va2",
                                                 "resourcepacks/r.zip->va2"}));
    for (auto& x : *r)
        if (x.oldFilename == "a.jar") {
            EXPECT_EQ(x.newFilename, "a2.jar");  // none primary: the first
            EXPECT_EQ(x.downloadUrl, "https://cdn/a2.jar");
            EXPECT_EQ(x.currentVersionId, "va1");
            EXPECT_EQ(lib::write(x).size(), 11u);
        }

    auto posts = u.cat.seen("/v2/version_files/update");
    // Two posts: one with the loader for mods and resource packs, one without it for shader packs.
    ASSERT_EQ(posts.size(), 2u);
    auto first = *lib::parse_text(posts[0].body);
    EXPECT_EQ(first["algorithm"], "sha1");
    EXPECT_EQ(first["loaders"], Json::array({"fabric"}));
    EXPECT_EQ(first["game_versions"], Json::array({"1.20.1"}));
    auto sorted = [](Json a) {
        std::vector<std::string> v(a.begin(), a.end());
        std::sort(v.begin(), v.end());
        return v;
    };
    auto expect = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // AAA belongs to three files but is sent once. The hashes are sorted on both sides because
    // their order in the request is not part of what is checked.
    EXPECT_EQ(sorted(first["hashes"]), expect({lib::sha1_hex("AAA"), lib::sha1_hex("DDD"), lib::sha1_hex("CCC")}));
    auto second = *lib::parse_text(posts[1].body);
    EXPECT_FALSE(second.contains("loaders"));
    EXPECT_EQ(sorted(second["hashes"]), expect({lib::sha1_hex("SSS"), lib::sha1_hex("UUU")}));
    // The upper-case key didn't count as an answer for up.zip, so its project was asked, and its
    // empty list then gave no update.
    EXPECT_EQ(u.cat.seen("/v2/project/pu/version").size(), 1u);

    // Per-project fallbacks: mods carry the loader, shader packs never do.
    EXPECT_EQ(u.cat.seen("/v2/project/pd/version")[0].target,
              "/v2/project/pd/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");
    EXPECT_EQ(u.cat.seen("/v2/project/ps/version")[0].target, "/v2/project/ps/version?game_versions=%5B%221.20.1%22%5D");

    auto ev = u.env.t.events->named("check-updates:progress");
    // Seven candidates: locked, unlinked and fileless sidecars do not count.
    ASSERT_EQ(ev.size(), 9u);  // 0, 1..7, then 7 again
    EXPECT_EQ(ev.front().payload, (Json{{"checked", 0}, {"total", 7}}));
    EXPECT_EQ(ev[3].payload["checked"], 3);
    EXPECT_EQ(ev.back().payload, (Json{{"checked", 7}, {"total", 7}}));
}

TEST(CheckUpdates, NothingToCheckAndVanilla) {
    UpdateEnv u(records::ModLoader::Vanilla);
    auto r = modrinth::check_updates(u.env.app, u.id);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    // With no candidates no request is made at all, yet the first and last progress events are
    // still sent, so a listener sees the check end.
    EXPECT_TRUE(u.cat.seen().empty());
    auto ev = u.env.t.events->named("check-updates:progress");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].payload, (Json{{"checked", 0}, {"total", 0}}));

    u.put("mods", "m.jar", "M", "pm", "v1");
    // The batch answers garbage: the file is asked through its project, without loaders.
    u.cat.custom("POST /v2/version_files/update",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "application/json"); });
    u.cat.json("/v2/project/pm/version", Json::array());
    ASSERT_TRUE(modrinth::check_updates(u.env.app, u.id));
    auto body = *lib::parse_text(u.cat.seen("/v2/version_files/update")[0].body);
    // A vanilla instance has no loader to filter by, so the key is left out of the batch, and the
    // project request below leaves it out as well.
    EXPECT_FALSE(body.contains("loaders"));
    EXPECT_EQ(u.cat.seen("/v2/project/pm/version")[0].target, "/v2/project/pm/version?game_versions=%5B%221.20.1%22%5D");

    EXPECT_EQ(modrinth::check_updates(u.env.app, "nope").error(), "Instance nope not found");
}

TEST(UpdateContent, ReplacesFileKeepingStateAndSides) {
    UpdateEnv u;
    auto mods = u.game / "mods";
    // Puts old.jar.disabled on disk. The sidecar written with it is then replaced by one that also
    // has a lock and both sides, the state that has to survive the update.
    u.put("mods", "old.jar", "OLD", "p", "v1", true);
    auto prev = fixture::sidecar("p", "v1", "old.jar");
    prev.locked = true;
    prev.clientSide = "required";
    prev.serverSide = "unsupported";
    ASSERT_TRUE(records::write_content_meta(mods, prev));
    auto url = u.cat.file("/cdn/new.jar", "NEW");
    // The version must list the download with its hash: the update looks the URL up among the
    // files of v2 and checks the bytes against it.
    u.cat.json("/v2/version/v2", version_json("v2", "p", {{"new.jar", url, "NEW"}}));

    // The fields are filled by position: instance, folder, old filename, project, version, URL,
    // new filename, title, then the icon, left empty here, and the description.
    modrinth::UpdateContentRequest req{u.id, "mods", "old.jar", "p", "v2", url, "new.jar", "New", {}, std::string("desc")};
    auto st = modrinth::update_content(u.env.app, req);
    ASSERT_TRUE(st) << st.error();
    EXPECT_FALSE(fs::exists(mods / "old.jar.disabled"));
    // The new file takes over the disabled suffix. Writing it as new.jar would switch on a mod
    // that had been turned off.
    EXPECT_EQ(kit::read_file(mods / "new.jar.disabled"), "NEW");
    EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "old.jar")));
    auto j = *lib::parse_text(kit::read_file(records::content_meta_path(mods, "new.jar")));
    EXPECT_EQ(j["enabled"], false);
    // The lock and the sides are not part of the request, so they can only have come from the old
    // sidecar.
    EXPECT_EQ(j["locked"], true);
    EXPECT_EQ(j["clientSide"], "required");
    EXPECT_EQ(j["serverSide"], "unsupported");
    EXPECT_TRUE(j["iconUrl"].is_null());
    EXPECT_EQ(j["description"], "desc");
    // Nothing left aside.
    for (auto& e : fs::directory_iterator(mods)) EXPECT_FALSE(e.path().filename().string().starts_with(".morvex-partial-"));

    // Same name again, enabled copy and disabled copy both present: the enabled one is replaced.
    touch(mods / "new.jar", "ENABLED");
    ASSERT_TRUE(modrinth::update_content(u.env.app, {u.id, "mods", "new.jar", "p", "v2", url, "new.jar", "New", {}, {}}));
    EXPECT_EQ(kit::read_file(mods / "new.jar"), "NEW");
    // The disabled copy with the same name stays, so replacing the enabled file must not clear
    // away its twin.
    EXPECT_TRUE(fs::exists(mods / "new.jar.disabled"));
}

// While the new file is written the old one waits aside under a name that carries its owner, so
// a start in another process keeps it while the update runs and takes it once the update is gone;
// a name without one no sweep ever takes.
TEST(UpdateContent, TheFileHeldAsideCarriesItsOwner) {
    UpdateEnv u;
    auto mods = u.game / "mods";
    u.put("mods", "old.jar", "OLD", "p", "v1");
    auto url = u.cat.file("/cdn/new.jar", "NEW");
    u.cat.json("/v2/version/v2", version_json("v2", "p", {{"new.jar", url, "NEW"}}));
    // Stops the update at the rename onto new.jar, the moment when the old file has been moved
    // aside and the new one is not in place yet.
    lib::fsfault::Hold hold(lib::fsfault::Op::rename, "/mods/new.jar");
    lib::Status st;
    // The update needs its own thread because it blocks at the held rename while this thread looks
    // into the folder.
    std::thread update([&] { st = modrinth::update_content(u.env.app, {u.id, "mods", "old.jar", "p", "v2", url, "new.jar", "New", {}, {}}); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(20)));
    std::vector<std::string> aside;
    for (auto& e : fs::directory_iterator(mods))
        if (e.is_regular_file() && kit::read_file(e.path()) == "OLD") aside.push_back(e.path().filename());
    // The hold has to be released before the join, or the update would stay blocked and the join
    // would never return. The status is read only after the join, once the other thread has
    // finished writing it.
    hold.release();
    update.join();
    ASSERT_TRUE(st) << st.error();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(paths::names_an_owner(aside[0])) << aside[0];
    // Once the update has succeeded, the old file is removed from its waiting place as well.
    EXPECT_FALSE(fs::exists(mods / aside[0]));
    EXPECT_EQ(kit::read_file(mods / "new.jar"), "NEW");
}

TEST(UpdateContent, RefusalsLeaveEverythingInPlace) {
    UpdateEnv u;
    auto mods = u.game / "mods";
    u.put("mods", "old.jar", "OLD", "p", "v1");
    auto good = u.cat.file("/cdn/new.jar", "NEW");
    auto empty = u.cat.file("/cdn/empty.jar", "");
    auto tampered = u.cat.file("/cdn/t.jar", "EVIL");
    // The version lists every download the fake serves, so the later cases get past the URL check
    // and fail for their own reason: an empty body, a hash made from other bytes, and an address
    // that answers 404.
    u.cat.json("/v2/version/v2", version_json("v2", "p", {{"new.jar", good, "NEW"}, {"e.jar", empty, ""}, {"t.jar", tampered, "GOOD"},
                                                       {"g.jar", u.cat.url("/cdn/gone.jar"), "x"}}));
    struct Case {
        std::string folder, old_name, new_name, url, error;
    };
    // The cases share one instance, so each also relies on the one before having changed nothing.
    // They cover the folder, the old and new names, the downloaded bytes, the origin of the URL
    // and the HTTP status, with "x..jar" refused for its two dots although it has no separator.
    const Case cases[] = {
        {"saves", "old.jar", "n.jar", good, "Invalid content folder: saves"},
        {"mods", "", "n.jar", good, "Invalid filename: "},
        {"mods", "old.jar", "a/b.jar", good, "Invalid filename: a/b.jar"},
        {"mods", "old.jar", "x..jar", good, "Invalid filename: x..jar"},
        {"mods", "old.jar", "e.jar", empty, "Empty download for e.jar"},
        {"mods", "old.jar", "t.jar", tampered, "Downloaded file is damaged: t.jar (sha512 mismatch)"},
        {"mods", "old.jar", "n.jar", "https://elsewhere.example/n.jar", "The download is not a file of version v2"},
        {"mods", "old.jar", "g.jar", u.cat.url("/cdn/gone.jar"),
         "HTTP status client error (404 Not Found) for url (" + u.cat.url("/cdn/gone.jar") + ")"},
    };
    for (const auto& c : cases) {
        auto st = modrinth::update_content(u.env.app, {u.id, c.folder, c.old_name, "p", "v2", c.url, c.new_name, "N", {}, {}});
        ASSERT_FALSE(st) << c.error;
        EXPECT_EQ(st.error(), c.error);
        // Checked after every refusal: both the old file and its sidecar must remain, as either
        // alone would leave the mod half installed.
        EXPECT_EQ(kit::read_file(mods / "old.jar"), "OLD");
        EXPECT_TRUE(fs::exists(records::content_meta_path(mods, "old.jar")));
    }
}

TEST(Sides, LookupAndBackfill) {
    UpdateEnv u;
    EXPECT_TRUE(modrinth::get_project_sides({})->empty());
    // An empty list of ids is answered without asking the catalogue.
    EXPECT_TRUE(u.cat.seen().empty());
    u.cat.json("/v2/projects", *lib::parse_text(R"([{"id":"a","client_side":"required","server_side":"optional"},
        {"id":"b"},{"client_side":"x"}])"));
    auto s = modrinth::get_project_sides({"b", "a", "b", "b"});
    ASSERT_TRUE(s) << s.error();
    // Repeated ids are merged and sorted before the request: b, a, b, b is sent as a, b.
    EXPECT_EQ(u.cat.seen("/v2/projects")[0].params["ids"], R"(["a","b"])");
    // The entry without an id is dropped, while b is kept with both sides reported as "unknown".
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ(lib::write((*s)[1]), (Json{{"projectId", "b"}, {"clientSide", "unknown"}, {"serverSide", "unknown"}}));

    auto mods = u.game / "mods";
    auto one = fixture::sidecar("a", "v", "one.jar");
    auto two = fixture::sidecar("a", "v", "two.jar");
    // This sidecar has a server side but no client side. It still counts as missing its sides, and
    // the old value is overwritten with the one from the catalogue.
    two.serverSide = "stale";
    auto local = fixture::sidecar("b", "v", "local.jar");
    local.modrinth = false;
    auto done = fixture::sidecar("c", "v", "done.jar");
    done.clientSide = "optional";
    auto unknown = fixture::sidecar("z", "v", "z.jar");
    for (auto& m : {one, two, local, done, unknown}) ASSERT_TRUE(records::write_content_meta(mods, m));

    auto r = modrinth::backfill_mod_sides(u.env.app, u.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    // Two files of project a lead to one id. The unlinked b and the already filled c are not asked
    // for.
    EXPECT_EQ(u.cat.seen("/v2/projects").back().params["ids"], R"(["a","z"])");
    for (auto& m : instance::read_content_meta_dir(mods)) {
        if (m.projectId == "a") {
            EXPECT_EQ(m.clientSide, "required");
            EXPECT_EQ(m.serverSide, "optional");
        }
        if (m.projectId == "b" || m.projectId == "z") {
            // For z the catalogue returned nothing, so its side stays unset and is not stored as
            // "unknown". That is why the next run asks for it again.
            EXPECT_FALSE(m.clientSide);
        }
    }
    // Only z is still missing, and the catalogue does not know it.
    auto again = modrinth::backfill_mod_sides(u.env.app, u.id);
    ASSERT_TRUE(again);
    // The result tells whether any sidecar was changed, so a lookup that brings nothing new gives
    // false, not an error.
    EXPECT_FALSE(*again);
    EXPECT_EQ(u.cat.seen("/v2/projects").back().params["ids"], R"(["z"])");
}

TEST(CatalogueFake, RefusesBulkPostsNotDeclaredAsJson) {
    // As the real service does: without the header the bulk lookups would quietly get nothing.
    fixture::Catalogue cat;
    cat.post("/v2/version_files/update", Json::object());
    net::Request req;
    req.method = "POST";
    req.url = cat.url("/v2/version_files/update");
    req.body = "{}";
    req.read_error_answers = true;  // the refusal is what is checked here
    auto bare = net::send(req);
    ASSERT_TRUE(bare) << bare.error();
    // The 400 arrives as an ordinary answer whose status can be read, because the request asked
    // for error answers to be passed on.
    EXPECT_EQ(bare->status, 400);
    // The same request is sent again with only this header added, so the change from 400 to 200
    // can have no other cause.
    req.headers.emplace_back("content-type", "application/json");
    auto declared = net::send(req);
    ASSERT_TRUE(declared) << declared.error();
    EXPECT_EQ(declared->status, 200);
}
