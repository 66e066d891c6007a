/*
 * Checks how a share draft is built from an instance's files, its saved choices and a catalogue. A
 * local server plays the catalogue: the draft first sends file hashes to learn the projects, then
 * asks for those projects' details. Files it recognises become mod rows, the others are reported
 * as missing, and config files are listed apart. The server records the size of each hash request
 * and the ids of each project request, so the tests can check batching as well as results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fixture.hpp"
#include "lib/digest.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

namespace {

// A catalogue that knows files by content: "<project>|..." identifies as project <project>.
struct FakeCatalogue {
    kit::FakeServer s;
    // Guards the records and tables while handlers use them on server threads. The tests fill the
    // tables before a draft and read the records after it returns, without the lock.
    std::mutex m;
    std::vector<std::size_t> hash_batches;
    std::vector<std::vector<std::string>> project_batches;
    std::map<std::string, std::string> project_of;  // sha512 -> project id
    std::map<std::string, lib::Json> projects;
    // Atomic because the handler reads it before taking the lock.
    std::atomic<int> fail_projects{0};
    // Held by pointer because its value, the server's address, is taken only after start(). Being
    // declared after the server, it is destroyed first.
    std::unique_ptr<kit::ScopedEnv> env;
    FakeCatalogue() {
        s.server.Post("/v2/version_files", [this](const httplib::Request& req, httplib::Response& r) {
            auto body = lib::Json::parse(req.body);
            std::lock_guard g(m);
            EXPECT_EQ(body["algorithm"], "sha512");
            hash_batches.push_back(body["hashes"].size());
            lib::Json out = lib::Json::object();
            for (const auto& h : body["hashes"]) {
                auto it = project_of.find(h.get<std::string>());
                // Unknown hashes are simply left out of the answer. The version id is made from
                // the project, so P-alpha gives "ver-P-alpha".
                if (it != project_of.end()) out[h.get<std::string>()] = {{"id", "ver-" + it->second}, {"project_id", it->second}};
            }
            r.set_content(out.dump(), "application/json");
        });
        s.server.Get("/v2/projects", [this](const httplib::Request& req, httplib::Response& r) {
            if (fail_projects) {
                // Returns before the request is recorded, so failed calls don't show up in
                // project_batches.
                r.status = 503;
                return;
            }
            auto ids = lib::Json::parse(req.get_param_value("ids")).get<std::vector<std::string>>();
            std::lock_guard g(m);
            project_batches.push_back(ids);
            lib::Json out = lib::Json::array();
            for (const auto& id : ids)
                if (projects.count(id)) out.push_back(projects[id]);
            r.set_content(out.dump(), "application/json");
        });
        s.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", s.url());
    }
    // Files are matched by the hash of their content, so this must be the same string that was put
    // in the file; the path plays no part. The id is set here so that both tables agree, and extra
    // adds fields such as the title or supported sides.
    void know(const std::string& content, const std::string& project, lib::Json extra = lib::Json::object()) {
        project_of[lib::sha512_hex(content)] = project;
        extra["id"] = project;
        projects[project] = extra;
    }
};

}  // namespace

TEST(ShareDraft, ClassifiesSuggestsAndSortsRows) {
    FakeCatalogue cat;
    PublishFixture f;
    f.put("mods/beta.jar", "beta");
    f.put("mods/alpha.jar", "alpha");
    f.put("mods/serveronly.jar", "srv");
    f.put("mods/both.jar", "both");
    // This content and the resource pack's below are never registered with the catalogue, so both
    // files end up in the missing list.
    f.put("mods/example.jar", "unknown");
    f.put("resourcepacks/example.zip", "unknown rp");
    f.put("shaderpacks/sh.zip", "shader");
    f.put("mods/off.jar.disabled", "off");
    cat.know("beta", "P-beta", {{"title", "beta"}, {"client_side", "required"}, {"server_side", "unsupported"}});
    cat.know("alpha", "P-alpha", {{"title", "Alpha"}, {"icon_url", "https://i/a.png"}});
    cat.know("srv", "P-srv", {{"title", "Gamma"}, {"client_side", "unsupported"}});
    // With both sides unsupported the suggestion is Server, so an unsupported client decides
    // before the server side is looked at.
    cat.know("both", "P-both", {{"title", "delta"}, {"client_side", "unsupported"}, {"server_side", "unsupported"}});
    cat.know("shader", "P-sh", {{"title", "Shade"}});
    PublishChoices saved;
    // A name of only spaces counts as no name, and the draft falls back to "My Pack".
    saved.name = "   ";
    saved.who["mods/alpha.jar"] = ShareAudience::Optional;
    ASSERT_TRUE(write_publish_choices(f.t.app, "i", saved));

    // With nullopt the draft uses the choices saved above; Alpha's Optional audience below proves
    // it.
    auto d = build_share_draft(f.t.app, "i", std::nullopt);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->choices.name, "My Pack");
    // The .disabled file is counted here but gets no row.
    EXPECT_EQ(d->disabled, 1u);
    std::vector<std::string> names;
    for (const auto& m : d->mods) names.push_back(m.name);
    // Sorted without regard to case; plain byte order would put Gamma and Shade before beta.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "delta", "Gamma", "Shade"}));
    std::map<std::string, std::pair<ShareAudience, ShareAudience>> aud;
    for (const auto& m : d->mods) aud[m.name] = {m.suggested, m.who};
    // A saved choice changes who gets the mod, while the suggestion stays as worked out.
    EXPECT_EQ(aud["Alpha"], std::pair(ShareAudience::Everyone, ShareAudience::Optional));
    EXPECT_EQ(aud["beta"].first, ShareAudience::Players);
    EXPECT_EQ(aud["Gamma"].first, ShareAudience::Server);
    EXPECT_EQ(aud["delta"].first, ShareAudience::Server);
    // The shader has no side information at all, as Alpha has none, yet it is suggested for
    // Players and not Everyone: its folder makes the difference.
    EXPECT_EQ(aud["Shade"].first, ShareAudience::Players);
    EXPECT_EQ(d->mods[0].clientSide, "unknown");
    EXPECT_EQ(d->mods[0].version, "ver-P-alpha");
    EXPECT_EQ(d->mods[0].sha512, lib::sha512_hex("alpha"));

    std::map<std::string, std::string> missing;
    for (const auto& m : d->missing) {
        missing[m.path] = m.name;
        EXPECT_EQ(m.who, ShareAudience::Everyone);
    }
    // The shown name drops .jar but keeps .zip.
    EXPECT_EQ(missing, (std::map<std::string, std::string>{{"mods/example.jar", "example"},
                                                          {"resourcepacks/example.zip", "example.zip"}}));
    // All five projects fit into one request, with their ids sorted.
    ASSERT_EQ(cat.project_batches.size(), 1u);
    EXPECT_TRUE(std::is_sorted(cat.project_batches[0].begin(), cat.project_batches[0].end()));
    auto j = share_draft_json(*d);
    EXPECT_EQ(j["published"], nullptr);
    // The hash is in the draft itself but is kept out of its JSON form.
    EXPECT_FALSE(j["mods"][0].contains("sha512"));
    EXPECT_EQ(lib::compact(j["mods"][0]["suggested"]), "\"everyone\"");
}

TEST(ShareDraft, BatchesHashesAndProjects) {
    FakeCatalogue cat;
    PublishFixture f;
    // One file more than a hash batch of 500 holds, and below one project more than a batch of
    // 200, so both lookups need a second request.
    for (int i = 0; i < 501; ++i) {
        auto content = "c" + std::to_string(i);
        f.put("mods/m" + std::to_string(i) + ".jar", content);
        // Starting at 1000 keeps the ids equally long, so text order equals number order and P1200
        // is the one left for the second batch.
        if (i < 201) cat.know(content, "P" + std::to_string(1000 + i));
    }
    auto d = build_share_draft(f.t.app, "i", std::nullopt);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(cat.hash_batches, (std::vector<std::size_t>{500, 1}));
    ASSERT_EQ(cat.project_batches.size(), 2u);
    EXPECT_EQ(cat.project_batches[0].size(), 200u);
    EXPECT_EQ(cat.project_batches[1], (std::vector<std::string>{"P1200"}));
    EXPECT_EQ(d->mods.size(), 201u);
    // 501 files less the 201 known ones.
    EXPECT_EQ(d->missing.size(), 300u);
}

TEST(ShareDraft, NoContentAsksNothingAndCatalogueFailureFailsTheDraft) {
    FakeCatalogue cat;
    PublishFixture f;
    auto d = build_share_draft(f.t.app, "i", std::nullopt);
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(cat.hash_batches.empty());
    EXPECT_TRUE(d->mods.empty() && d->missing.empty());

    f.put("mods/a.jar", "a");
    cat.know("a", "PA");
    // The hash lookup still works; losing the second step alone fails the whole draft, with no
    // partial rows.
    cat.fail_projects = 1;
    EXPECT_EQ(build_share_draft(f.t.app, "i", std::nullopt).error(), "share:modrinth_unreachable");
    // The catalogue is still failing here, so this error shows that the instance is checked before
    // the projects are asked for.
    EXPECT_EQ(build_share_draft(f.t.app, "nope", std::nullopt).error(), "Instance nope not found");
}

TEST(ShareDraft, ConfigFilesInByteOrderAndDetails) {
    FakeCatalogue cat;
    PublishFixture f([](records::Instance& i) {
        // Trimmed first and cut second: cutting first would spend two of the 2000 characters on
        // spaces, and only 1998 letters would be left.
        i.notes = "  " + std::string(2500, 'n') + "  ";
        records::JavaSettings j;
        j.minMemoryMb = 256;
        j.maxMemoryMb = 512;
        std::string many;
        for (int k = 0; k < 33; ++k) many += "-XX:+Flag" + std::to_string(k) + " ";
        // The first string holds two flags that must be dropped, one of 101 bytes (5 + 96) and a
        // -D option. The second holds 33 flags in one string, so strings are split at spaces.
        // Dropped flags use up no places: the 32 kept ones run from Flag0 to Flag31.
        j.extraJvmArgs = {"-XX:+" + std::string(96, 'L') + " -Dbad=1", many};
        i.javaSettings = j;
    });
    // Put in roughly the reverse of the expected order, so a pass can't come from creation order.
    f.put("kubejs/a.js", "x");
    f.put("defaultconfigs/z.toml", "x");
    f.put("config/deep/er/b.toml", "x");
    f.put("config/a.toml", "x");
    auto d = build_share_draft(f.t.app, "i", PublishChoices{});
    ASSERT_TRUE(d) << d.error();
    std::vector<std::string> paths;
    for (const auto& r : d->files) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"config/a.toml", "config/deep/er/b.toml", "defaultconfigs/z.toml", "kubejs/a.js"}));
    ASSERT_TRUE(d->details.description);
    EXPECT_EQ(*d->details.description, std::string(2000, 'n'));
    ASSERT_TRUE(d->details.java);
    // The instance's 512 is raised to 1024, the least the manifest rules accept.
    EXPECT_EQ(d->details.java->maxMemoryMb, 1024u);
    ASSERT_EQ(d->details.java->flags.size(), 32u);
    EXPECT_EQ(d->details.java->flags.front(), "-XX:+Flag0");
    EXPECT_EQ(d->details.java->flags.back(), "-XX:+Flag31");
}

TEST(SharedJava, NotesOfOnlySpacesAndNoJavaGiveNull) {
    FakeCatalogue cat;
    PublishFixture f([](records::Instance& i) { i.notes = "   "; });
    auto d = build_share_draft(f.t.app, "i", std::nullopt);
    ASSERT_TRUE(d) << d.error();
    // Trimming leaves nothing, and that gives no description at all instead of an empty one.
    EXPECT_FALSE(d->details.description);
    EXPECT_FALSE(d->details.java);
}
