// Every outside service answering as a failing one does (500, 503 and 429 with a JSON error
// object, 503 as a plain page, 500 with "[]", 200 with a web page or nothing, a body cut off
// midway), through the real dispatcher: each command fails naming the host, or answers what it
// keeps on disk and says so with `network:failed`; the commands that read a refusal on purpose
// answer what they read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "lib/app.hpp"
#include "net/net.hpp"

namespace fs = std::filesystem;

namespace {

struct Mode {
    std::string name;
    int status;  // 0: a 200 whose body stops before its declared length
    std::string body;
    std::string type;
    bool refusal() const { return status >= 400; }
};

const Mode kModes[] = {
    {"500 json", 500, R"({"error":"internal_error","description":"Something went wrong"})", "application/json"},
    {"503 json", 503, R"({"error":"unavailable","description":"Down for maintenance"})", "application/json"},
    {"429 json", 429, R"({"error":"ratelimited","description":"You are being rate-limited."})", "application/json"},
    {"503 plain", 503, "Service Temporarily Unavailable", "text/plain"},
    {"500 []", 500, "[]", "application/json"},
    {"200 html", 200, "<html><body>Welcome</body></html>", "text/html"},
    {"200 empty", 200, "", "application/json"},
    {"cut", 0, R"([{"version":"0.16.0","stable":tr)", "application/json"},
};

// One server standing in for every outside service, answering every request in one way.
struct Failing {
    kit::FakeServer srv;
    explicit Failing(const Mode& m) {
        auto answer = [m](const httplib::Request&, httplib::Response& res) {
            if (m.status) {
                res.status = m.status;
                res.set_content(m.body, m.type);
                return;
            }
            res.set_content_provider(m.body.size() + 4096, m.type,
                                     [body = m.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body.data(), body.size());
                                         return false;
                                     });
        };
        srv.server.Get(".*", answer);
        srv.server.Post(".*", answer);
        srv.server.Put(".*", answer);
        srv.server.Delete(".*", answer);
        srv.start();
    }
    std::string host() const { return srv.url().substr(std::string_view("http://").size()); }
    std::vector<std::pair<std::string, std::string>> env() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : net::endpoints()) out.emplace_back(std::string(e.env_var), srv.url());
        out.emplace_back("MORVEX_MS_CLIENT_ID", "11111111-2222-3333-4444-555555555555");
        out.emplace_back("MORVEX_SECRET_BACKEND", "file");
        return out;
    }
};

fs::path data_of(const fs::path& home) { return home / ".local/share" / std::string(lib::kIdentifier); }

// A Microsoft account whose token runs out now (clear tokens, as an older file holds them).
void sign_in(const fs::path& home) {
    lib::Json doc = {
        {"authenticationDatabase",
         {{"0123456789abcdef0123456789abcdef",
           {{"accessToken", "cached-token"},
            {"username", "Steve"},
            {"profiles", {{"01234567-89ab-cdef-0123-456789abcdef", "Steve"}}},
            {"refreshToken", "stored-refresh"},
            {"skinUrl", ""},
            {"offline", false},
            {"mcTokenExpiresAt", 1000}}}}},
        {"selectedUser", {{"account", "0123456789abcdef0123456789abcdef"}, {"profile", "01234567-89ab-cdef-0123-456789abcdef"}}},
    };
    kit::write_file(data_of(home) / "launcher_profiles.json", lib::pretty(doc));
}

void installed_versions(const fs::path& home) {
    fs::path data = data_of(home);
    kit::write_file(data / "versions/1.20.1/1.20.1.json", R"({"type":"release","releaseTime":"2023-06-12T00:00:00+00:00"})");
    kit::write_file(data / "versions/1.20.1/1.20.1.jar", "PK");
    kit::write_file(data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", R"({"inheritsFrom":"1.20.1"})");
    kit::write_file(data / "versions/neoforge-21.1.50/neoforge-21.1.50.json", R"({"inheritsFrom":"1.21.1"})");
    kit::write_file(data / "loader-profiles/fabric/1.20.1__0.15.11.json", "{}");
    kit::write_file(data / "loader-profiles/quilt/1.20.1__0.26.1.json", "{}");
}

std::size_t failed_events(const kit::InvokeResult& r) {
    std::size_t n = 0;
    for (auto& e : r.events())
        if (e["event"] == "network:failed") ++n;
    return n;
}

std::vector<std::string> auth_states(const kit::InvokeResult& r) {
    std::vector<std::string> out;
    for (auto& e : r.events())
        if (e["event"] == "auth:state") out.push_back(e["payload"]["state"].get<std::string>());
    return out;
}

// The command failed, naming the host, and the status when there was one.
void fails_naming_the_host(const kit::InvokeResult& r, const Mode& m, const Failing& f) {
    ASSERT_NE(r.exit_code, 0) << "answered " << r.out;
    EXPECT_NE(r.out.find(f.host()), std::string::npos) << r.out;
    if (m.refusal()) {
        EXPECT_NE(r.out.find(std::to_string(m.status)), std::string::npos) << r.out;
    }
}

// The command answered what is kept on disk and said the fetch failed.
void falls_back_to(const kit::InvokeResult& r, const std::string& kept) {
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, kept);
    EXPECT_GE(failed_events(r), 1u);
}

// An answer of the Minecraft services that refuses: "{what} ({status}): {its words}" when its
// error object has them, else "{what}: {the status text with the host}"; a 200 is done.
void reads_a_refusal(const kit::InvokeResult& r, const Mode& m, const Failing& f, const std::string& what) {
    if (m.status == 200) {
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return;
    }
    ASSERT_NE(r.exit_code, 0) << r.out;
    auto said = lib::parse_text(m.body);
    if (said && said->is_object()) {
        EXPECT_EQ(r.out, fmt::format("{} ({}): {}", what, m.status, (*said)["error"].get<std::string>()));
    } else {
        EXPECT_NE(r.out.find(f.host()), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(m.body), std::string::npos) << "the raw answer was shown: " << r.out;
    }
}

struct Row {
    std::string cmd, args;
    std::function<void(const fs::path& home)> setup;
    std::function<void(const kit::InvokeResult&, const Mode&, const Failing&)> check;
};

}  // namespace

TEST(EveryOutsideCaller, AFailingServiceIsNeverAnAnswer) {
    auto fails = [](const kit::InvokeResult& r, const Mode& m, const Failing& f) { fails_naming_the_host(r, m, f); };
    auto nothing = [](const fs::path&) {};
    const Row rows[] = {
        // Game and loader versions: nothing on disk to fall back to.
        {"cmd_fetch_vanilla_versions", R"({"includeSnapshots":false})", nothing, fails},
        {"cmd_fetch_fabric_versions", R"({"minecraftVersion":"1.20.1"})", nothing, fails},
        {"cmd_fetch_quilt_versions", R"({"minecraftVersion":"1.20.1"})", nothing, fails},
        {"cmd_fetch_forge_versions", R"({"minecraftVersion":"1.20.1"})", nothing, fails},
        {"cmd_fetch_neoforge_versions", R"({"minecraftVersion":"1.21.1"})", nothing, fails},
        {"cmd_fetch_loader_game_versions", R"({"loader":"fabric"})", nothing, fails},
        {"cmd_fetch_loader_game_versions", R"({"loader":"quilt"})", nothing, fails},
        {"cmd_fetch_loader_game_versions", R"({"loader":"forge"})", nothing, fails},
        {"cmd_fetch_loader_game_versions", R"({"loader":"neoforge"})", nothing, fails},
        // ... and with installed versions and stored loader profiles to answer instead.
        {"cmd_fetch_vanilla_versions", R"({"includeSnapshots":false})", installed_versions,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) {
             falls_back_to(r, R"([{"id":"1.20.1","type":"release","releaseTime":"2023-06-12T00:00:00+00:00","url":""}])");
         }},
        {"cmd_fetch_fabric_versions", R"({"minecraftVersion":"1.20.1"})", installed_versions,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) { falls_back_to(r, R"([{"version":"0.15.11","stable":true}])"); }},
        {"cmd_fetch_quilt_versions", R"({"minecraftVersion":"1.20.1"})", installed_versions,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) { falls_back_to(r, R"([{"version":"0.26.1","stable":true}])"); }},
        {"cmd_fetch_forge_versions", R"({"minecraftVersion":"1.20.1"})", installed_versions,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) { falls_back_to(r, R"([{"version":"47.2.0","stable":true}])"); }},
        {"cmd_fetch_neoforge_versions", R"({"minecraftVersion":"1.21.1"})", installed_versions,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) { falls_back_to(r, R"([{"version":"21.1.50","stable":true}])"); }},
        // The catalogue.
        {"cmd_search_modrinth", R"({"query":"sodium"})", nothing, fails},
        {"cmd_get_modrinth_project", R"({"id":"sodium"})", nothing, fails},
        {"cmd_get_modrinth_versions", R"({"projectId":"sodium"})", nothing, fails},
        {"cmd_get_modrinth_projects", R"({"ids":["sodium"]})", nothing, fails},
        {"cmd_get_version_notes", R"({"ids":["v1"]})", nothing, fails},
        {"cmd_get_modrinth_categories", "{}", nothing, fails},
        // The log service: its error object is read, after the status and the host.
        {"cmd_upload_log", R"({"content":"a log line"})", nothing,
         [](const kit::InvokeResult& r, const Mode& m, const Failing& f) {
             fails_naming_the_host(r, m, f);
             if (m.body.starts_with("{\"error\"")) {
                 EXPECT_NE(r.out.find(": " + lib::Json::parse(m.body)["error"].get<std::string>()), std::string::npos) << r.out;
             }
         }},
        // The profile reads the service's refusal as such; a transfer that broke is the network's,
        // with nothing cached to show.
        {"cmd_get_minecraft_profile", "{}", sign_in,
         [](const kit::InvokeResult& r, const Mode& m, const Failing& f) {
             ASSERT_NE(r.exit_code, 0) << r.out;
             if (m.refusal()) {
                 EXPECT_EQ(r.out, fmt::format("Could not load the profile ({})", m.status));
             } else {
                 EXPECT_NE(r.out.find(f.host()), std::string::npos) << r.out;
             }
             EXPECT_EQ(failed_events(r), m.status ? 0u : 1u);
         }},
        // Skin and cape refusals are read: the service's words, else the status with the host. A
        // 200 is the service's yes, whatever it carries; a cut one is the network's failure.
        {"cmd_upload_skin", R"({"slim":false,"skinDataB64":"iVBORw0KGgo="})", sign_in,
         [](const kit::InvokeResult& r, const Mode& m, const Failing& f) { reads_a_refusal(r, m, f, "Upload failed"); }},
        {"cmd_set_active_cape", R"({"capeId":"c1"})", sign_in,
         [](const kit::InvokeResult& r, const Mode& m, const Failing& f) { reads_a_refusal(r, m, f, "Cape set failed"); }},
        // The Java runtime lookup.
        {"cmd_download_java", R"({"major":17})", nothing, fails},
        // The token endpoint's refusal is read (an error object, a 429): not one that needs a new
        // sign-in, so the cached account is kept and the refresh is tried again later.
        {"cmd_refresh_auth", "{}", sign_in,
         [](const kit::InvokeResult& r, const Mode&, const Failing&) {
             ASSERT_EQ(r.exit_code, 0) << r.out;
             EXPECT_EQ(lib::Json::parse(r.out)["accessToken"], "cached-token");
             EXPECT_EQ(auth_states(r), (std::vector<std::string>{"refreshing", "errored"}));
             EXPECT_NE(r.err.find("[auth] Token refresh failed: "), std::string::npos) << r.err;
         }},
        // The share service's statuses are read: a 429 is its own answer, any other refusal
        // unreachable, and a 200 that is no share record invalid.
        {"cmd_share_lookup", R"({"code":"ABCDE-23456"})", nothing,
         [](const kit::InvokeResult& r, const Mode& m, const Failing&) {
             ASSERT_NE(r.exit_code, 0) << r.out;
             EXPECT_EQ(r.out, m.status == 429 ? "share:rate_limited" : m.refusal() ? "share:unreachable" : "share:invalid");
         }},
    };
    for (const auto& m : kModes) {
        Failing f(m);
        for (const auto& row : rows) {
            SCOPED_TRACE(m.name + ": " + row.cmd + " " + row.args);
            kit::TempDir home;
            row.setup(home.path());
            auto r = kit::invoke(home.path(), row.cmd, row.args, {}, f.env());
            row.check(r, m, f);
        }
    }
}
