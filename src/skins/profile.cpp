// The signed-in player's profile, skin upload and capes at the Minecraft services.
#include <fmt/format.h>

#include <system_error>

#include "lib/diag.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "skins/skins.hpp"

namespace skins {

namespace {

// Copies, not references into the profiles document, so they stay valid once its lock is gone and
// a request is running.
struct SignedIn {
    std::string key;
    std::string token;
};

// The selected Microsoft account's key and token. Offline accounts have no session to use.
Result<SignedIn> signed_in(const lib::AppHandle& app) {
    auto doc = app.state<profiles::ProfilesState>().lock();
    if (!doc->selectedUser) return lib::fail("Not signed in");
    auto it = doc->authenticationDatabase.find(doc->selectedUser->account);
    // The test for a missing entry must stay first, since the others dereference the iterator. A
    // selected account without an entry counts as not signed in.
    if (it == doc->authenticationDatabase.end() || it->second.offline || it->second.accessToken.empty())
        return lib::fail("Not signed in");
    return SignedIn{it->first, it->second.accessToken};
}

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}}; }

// The account key is part of the name, so one account is never answered with another's cached
// profile.
std::filesystem::path profile_cache_path(const lib::AppHandle& app, const std::string& key) {
    return skin_cache_dir(app) / ("profile-" + key + ".json");
}

std::optional<McProfile> cached_profile(const lib::AppHandle& app, const std::string& key) {
    std::error_code ec;
    auto p = profile_cache_path(app, key);
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    // A failed read becomes empty text, which does not parse as JSON, so unreadable and damaged
    // files both end as no cached profile.
    auto text = paths::read_file(p, paths::FileKind::document).value_or(std::string());
    auto r = lib::read_text<McProfile>(text);
    if (!r) return std::nullopt;
    return *r;
}

// Network means no usable answer arrived, and it alone lets get_minecraft_profile fall back to the
// cache. Status covers both an unsuccessful status and a successful answer whose body does not
// parse.
enum class Fetch { Ok, Network, Status };
struct Fetched {
    Fetch kind = Fetch::Ok;
    std::string error;
    McProfile profile;
};

Fetched fetch_profile(const std::string& token) {
    net::Request req;
    req.url = net::url("MINECRAFT_SERVICES", "/minecraft/profile");
    req.headers = bearer(token);
    req.read_error_answers = true;  // a refusal is told apart from a network failure
    auto resp = net::send_document(req);
    if (!resp) return {Fetch::Network, resp.error(), {}};
    if (resp->status < 200 || resp->status >= 300)
        return {Fetch::Status, fmt::format("Could not load the profile ({})", resp->status), {}};
    auto p = lib::read_text<McProfile>(resp->body);
    if (!p) return {Fetch::Status, fmt::format("error decoding response body for url ({})", resp->url), {}};
    // The field is part of the JSON record, so a value in the body would be taken over; a fresh
    // answer must read as not cached. The copy written to disk therefore holds false too.
    p->cached = false;
    return {Fetch::Ok, "", *p};
}

// Needed because the upload and cape requests ask for error answers to be returned as responses,
// so having a response does not mean success.
bool ok_status(int s) { return s >= 200 && s < 300; }

// "{what} ({status}): {the service's own message}", or the status text with the host when the
// answer carries no message to show.
std::string refusal(std::string_view what, const net::Response& resp) {
    // The keys are tried in order, and a value that is empty or not a string is passed over. A 403
    // with {"errorMessage": "", "error": "Forbidden"} gives "Upload failed (403): Forbidden".
    if (auto j = lib::parse_text(resp.body); j && j->is_object())
        for (const char* key : {"errorMessage", "developerMessage", "error"})
            if (auto it = j->find(key); it != j->end() && it->is_string() && !it->get<std::string>().empty())
                return fmt::format("{} ({}): {}", what, resp.status, it->get<std::string>());
    // Reached when the body is not a JSON object or none of the three keys holds text. The last
    // return covers a status that check_status does not treat as an error.
    auto st = net::check_status(resp);
    if (!st) return fmt::format("{}: {}", what, st.error());
    return fmt::format("{} ({})", what, resp.status);
}

}  // namespace

Result<McProfile> get_minecraft_profile(const lib::AppHandle& app) {
    auto who = signed_in(app);
    if (!who) return lib::fail(who.error());
    auto got = fetch_profile(who->token);
    // The event is emitted even when the cache can answer, so the failure is still announced.
    // Without a cached copy the original network error is returned.
    if (got.kind == Fetch::Network) {
        net::emit_network_failed(app);
        if (auto c = cached_profile(app, who->key)) {
            // Set after reading, because the file was written with false.
            c->cached = true;
            return *c;
        }
        return lib::fail(got.error);
    }
    if (got.kind == Fetch::Status) return lib::fail(got.error);
    std::error_code ec;
    // The folder must exist before the write below. A failure here is not examined: the write then
    // fails, is logged, and the fetched profile is still returned.
    std::filesystem::create_directories(skin_cache_dir(app), ec);
    if (auto w = paths::write_atomic(profile_cache_path(app, who->key), lib::compact(lib::write(got.profile))); !w)
        lib::diag("[skins]", "could not cache the profile: {}", w.error());
    return got.profile;
}

Result<std::optional<AuthResult>> refresh_profile(const lib::AppHandle& app) {
    auto who = signed_in(app);
    // Having no usable session is an empty answer here, not an error as in the other calls.
    if (!who) return std::optional<AuthResult>{};
    auto got = fetch_profile(who->token);
    if (got.kind != Fetch::Ok) return lib::fail(got.error);
    // Stays empty when no skin is marked ACTIVE, and the account's stored link is then cleared.
    // The first active one wins.
    std::string skin;
    for (const auto& s : got.profile.skins)
        if (s.state == "ACTIVE") {
            skin = s.url;
            break;
        }
    // Taken only after the request, so the document is not locked while the network is slow. The
    // lookup uses the key from before the request, so a selection changed meanwhile does not put
    // the skin on another account.
    auto doc = app.state<profiles::ProfilesState>().lock();
    // The account may have been removed while the request ran.
    auto it = doc->authenticationDatabase.find(who->key);
    if (it == doc->authenticationDatabase.end()) return std::optional<AuthResult>{};
    it->second.skinUrl = skin;
    if (auto s = doc.save(app); !s) return lib::fail(s.error());
    return std::optional<AuthResult>(profiles::auth_result_of(it->second));
}

Status upload_skin(const lib::AppHandle& app, bool slim, const std::string& skin_b64) {
    auto who = signed_in(app);
    if (!who) return lib::fail(who.error());
    auto png = base64_decode(skin_b64);
    if (!png) return lib::fail(png.error());
    net::Request req;
    req.method = "POST";
    req.url = net::url("MINECRAFT_SERVICES", "/minecraft/profile/skins");
    req.headers = bearer(who->token);
    // The image is decoded first because the file part carries raw PNG bytes, not Base64. It is
    // moved, so png must not be used afterwards.
    req.multipart = {net::FormPart{"variant", slim ? "slim" : "classic", std::nullopt, std::nullopt},
                     net::FormPart{"file", std::move(*png), "skin.png", "image/png"}};
    req.read_error_answers = true;  // the service says why it refused the skin
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    if (!ok_status(resp->status)) return lib::fail(refusal("Upload failed", *resp));
    return {};
}

Status set_active_cape(const lib::AppHandle& app, const std::string& cape_id) {
    auto who = signed_in(app);
    if (!who) return lib::fail(who.error());
    net::Request req;
    req.url = net::url("MINECRAFT_SERVICES", "/minecraft/profile/capes/active");
    req.headers = bearer(who->token);
    // Hiding sends no body and no content type; only setting a cape names one in JSON.
    if (cape_id.empty()) {
        req.method = "DELETE";
    } else {
        req.method = "PUT";
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = lib::compact(lib::Json{{"capeId", cape_id}});
    }
    req.read_error_answers = true;  // the service says why it refused the cape
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    // The same empty-id test picks the wording, so the message matches the method that was sent.
    if (!ok_status(resp->status)) return lib::fail(refusal(cape_id.empty() ? "Cape hide failed" : "Cape set failed", *resp));
    return {};
}

}  // namespace skins
