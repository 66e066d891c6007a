// The area's replaceable services (clock, timer, browser), the client id setting and small helpers.
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>

#include "auth/auth.hpp"
#include "auth/util.hpp"
#include "lib/digest.hpp"
#include "lib/text.hpp"
#include "platform/platform.hpp"

namespace auth {

namespace {
// The launcher's Microsoft application registration (a public client: no secret exists for it).
// Release builds set the registered id through MORVEX_MS_CLIENT_ID until it is filled in here;
// until then this placeholder means "none", and sign-in is refused rather than sent off with it.
constexpr std::string_view kDefaultClientId = "00000000-0000-0000-0000-000000000000";

std::mutex g_services_m;
}  // namespace

std::string microsoft_client_id() {
    // A value of only spaces is as good as none (a blank line in a launcher script).
    const char* v = std::getenv(std::string(kClientIdVariable).c_str());
    std::string_view id = v ? lib::trim_white(v) : std::string_view();
    return !id.empty() ? std::string(id) : std::string(kDefaultClientId);
}

Result<std::string> configured_client_id() {
    std::string id = microsoft_client_id();
    if (id.empty() || id.find_first_not_of("0-") == std::string::npos) return lib::fail(std::string(kNoClientIdText));
    return id;
}

std::shared_ptr<AuthServices> AuthServices::defaults(const lib::AppHandle& app) {
    auto s = std::make_shared<AuthServices>();
    s->now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // The runtime, not the handle: the application owns these services, and a handle held here
    // would keep the application alive forever. The runtime outlives every managed object.
    s->schedule = [runtime = &app.runtime()](std::chrono::milliseconds delay, std::function<void()> job) {
        runtime->spawn_after(delay, std::move(job));
    };
    s->open_browser = [](const std::string& url) { return platform::open_url(url); };
    return s;
}

AuthServices& services(const lib::AppHandle& app) {
    if (auto* s = app.try_state<AuthServices>()) return *s;
    std::lock_guard lock(g_services_m);
    if (auto* s = app.try_state<AuthServices>()) return *s;
    app.manage(AuthServices::defaults(app));
    return app.state<AuthServices>();
}

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string random_token() {
    unsigned char buf[32];
    if (RAND_bytes(buf, sizeof buf) != 1) {
        // Without randomness there is no safe sign-in; stop rather than send a guessable state.
        std::abort();
    }
    return base64url(std::string_view(reinterpret_cast<const char*>(buf), sizeof buf));
}

std::string pkce_challenge(std::string_view verifier) {
    lib::Hasher h(lib::HashAlgo::Sha256);
    h.update(verifier);
    return base64url(h.finish_raw());
}

Pkce make_pkce() {
    Pkce p;
    p.verifier = random_token();
    p.challenge = pkce_challenge(p.verifier);
    return p;
}

std::string hyphenate_uuid(std::string_view id) {
    std::string s = lib::ascii_lower(id);
    if (s.size() != 32 || s.find_first_not_of("0123456789abcdef") != std::string::npos) return s;
    return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

AuthResult to_auth_result(const Session& s) { return AuthResult{s.profileName, s.profileId, s.accessToken, s.skinUrl}; }

}  // namespace auth
