// The token chain: Microsoft token endpoint -> Xbox Live user token -> XSTS -> Minecraft services
// login -> Minecraft profile. Every step reports a text the user can act on; no token is logged.
#include <fmt/format.h>

#include <utility>

#include "auth/auth.hpp"
#include "net/net.hpp"

namespace auth {

namespace {

constexpr std::string_view kScope = "XboxLive.signin offline_access";
constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";

bool ok_status(int s) { return s >= 200 && s < 300; }

// `read_errors`: the step reads its service's refusals (an error object, a code) on purpose.
Result<net::Response> post(const std::string& url, std::string body, std::string content_type,
                           net::Headers extra = {}, bool read_errors = false) {
    net::Request req;
    req.read_error_answers = read_errors;
    req.method = "POST";
    req.url = url;
    req.body = std::move(body);
    req.headers = std::move(extra);
    req.headers.emplace_back("Content-Type", std::move(content_type));
    req.headers.emplace_back("Accept", "application/json");
    return net::send_document(req);
}

Result<net::Response> post_json(const std::string& url, const lib::Json& body, net::Headers extra = {},
                                bool read_errors = false) {
    return post(url, lib::compact(body), "application/json", std::move(extra), read_errors);
}

std::optional<std::string> text_at(const lib::Json& j, std::string_view key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(std::string(key));
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> count_at(const lib::Json& j, std::string_view key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(std::string(key));
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

Result<MsTokens> token_request(std::vector<std::pair<std::string, std::string>> fields) {
    auto resp = post(net::url("MICROSOFT_LOGIN", kTokenPath), net::form_body(fields),
                     "application/x-www-form-urlencoded", {}, true);
    if (!resp) return lib::fail(resp.error());
    if (resp->status == 429) return lib::fail("Microsoft token endpoint rate-limited (429). Try again later.");
    auto body = lib::parse_text(resp->body);
    if (!ok_status(resp->status)) {
        if (body) {
            auto code = text_at(*body, "error");
            if (code) return lib::fail(fmt::format("[{}] {}", *code, text_at(*body, "error_description").value_or("")));
        }
        if (auto st = net::check_status(*resp); !st) return lib::fail(st.error());
        return lib::fail(fmt::format("Microsoft sign-in failed ({})", resp->status));
    }
    if (!body) return lib::fail("error decoding response body");
    MsTokens t;
    auto access = text_at(*body, "access_token");
    if (!access || access->empty()) return lib::fail("error decoding response body");
    t.accessToken = *access;
    t.refreshToken = text_at(*body, "refresh_token").value_or("");
    t.expiresIn = count_at(*body, "expires_in").value_or(0);
    return t;
}

// The user-facing reason of an XSTS refusal (its XErr code).
std::string xsts_refusal(const net::Response& resp) {
    std::uint64_t xerr = 0;
    if (auto body = lib::parse_text(resp.body)) xerr = count_at(*body, "XErr").value_or(0);
    switch (xerr) {
    case 2148916233ULL:
        return "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to create one, then try again.";
    case 2148916235ULL:
        return "Xbox Live is not available in this account's country or region.";
    case 2148916236ULL:
    case 2148916237ULL:
        return "This account needs adult verification on xbox.com before it can sign in.";
    case 2148916238ULL:
        return "This is a child account: an adult must add it to a Microsoft family group before it can sign in.";
    default:
        return fmt::format("Xbox Live authorization failed ({})", resp.status);
    }
}

struct XboxToken {
    std::string token;
    std::string uhs;
};

Result<XboxToken> xbox_user_token(const std::string& ms_access) {
    lib::Json body = {
        {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", "user.auth.xboxlive.com"}, {"RpsTicket", "d=" + ms_access}}},
        {"RelyingParty", "http://auth.xboxlive.com"},
        {"TokenType", "JWT"},
    };
    auto resp = post_json(net::url("XBOX_USER_AUTH", "/user/authenticate"), body, {{"x-xbl-contract-version", "1"}});
    if (!resp) return lib::fail(resp.error());
    if (!ok_status(resp->status)) return lib::fail(fmt::format("Xbox Live sign-in failed ({})", resp->status));
    auto j = lib::parse_text(resp->body);
    if (!j) return lib::fail("error decoding response body");
    XboxToken x;
    auto token = text_at(*j, "Token");
    if (!token) return lib::fail("error decoding response body");
    x.token = *token;
    try {
        x.uhs = j->at("DisplayClaims").at("xui").at(0).at("uhs").get<std::string>();
    } catch (const std::exception&) {
        return lib::fail("error decoding response body");
    }
    return x;
}

Result<XboxToken> xsts_token(const XboxToken& user) {
    lib::Json body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", lib::Json::array({user.token})}}},
        {"RelyingParty", "rp://api.minecraftservices.com/"},
        {"TokenType", "JWT"},
    };
    auto resp = post_json(net::url("XSTS", "/xsts/authorize"), body, {{"x-xbl-contract-version", "1"}}, true);
    if (!resp) return lib::fail(resp.error());
    if (!ok_status(resp->status)) return lib::fail(xsts_refusal(*resp));
    auto j = lib::parse_text(resp->body);
    if (!j) return lib::fail("error decoding response body");
    auto token = text_at(*j, "Token");
    if (!token) return lib::fail("error decoding response body");
    XboxToken x{*token, user.uhs};
    // XSTS repeats the user hash; prefer its own where given.
    try {
        x.uhs = j->at("DisplayClaims").at("xui").at(0).at("uhs").get<std::string>();
    } catch (const std::exception&) {
    }
    return x;
}

}  // namespace

Result<MsTokens> redeem_code(const std::string& code, const std::string& redirect_uri, const std::string& verifier) {
    auto id = configured_client_id();
    if (!id) return lib::fail(id.error());
    return token_request({{"client_id", *id},
                          {"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirect_uri},
                          {"code_verifier", verifier},
                          {"scope", std::string(kScope)}});
}

Result<MsTokens> redeem_refresh_token(const std::string& refresh_token) {
    // The placeholder id would only be refused, and a refusal could be retried for ever.
    auto id = configured_client_id();
    if (!id) return lib::fail(id.error());
    return token_request({{"client_id", *id},
                          {"grant_type", "refresh_token"},
                          {"refresh_token", refresh_token},
                          {"scope", std::string(kScope)}});
}

Result<Session> minecraft_session(const MsTokens& ms) {
    auto user = xbox_user_token(ms.accessToken);
    if (!user) return lib::fail(user.error());
    auto xsts = xsts_token(*user);
    if (!xsts) return lib::fail(xsts.error());

    lib::Json login = {{"identityToken", fmt::format("XBL3.0 x={};{}", xsts->uhs, xsts->token)}};
    auto resp = post_json(net::url("MINECRAFT_SERVICES", "/authentication/login_with_xbox"), login);
    if (!resp) return lib::fail(resp.error());
    if (!ok_status(resp->status)) return lib::fail(fmt::format("Minecraft sign-in failed ({})", resp->status));
    auto j = lib::parse_text(resp->body);
    if (!j) return lib::fail("error decoding response body");
    auto mc_token = text_at(*j, "access_token");
    if (!mc_token || mc_token->empty()) return lib::fail("error decoding response body");

    Session s;
    s.accessToken = *mc_token;
    s.refreshToken = ms.refreshToken;
    s.expiresIn = count_at(*j, "expires_in").value_or(86400);

    net::Request req;
    req.url = net::url("MINECRAFT_SERVICES", "/minecraft/profile");
    req.headers = {{"Authorization", "Bearer " + s.accessToken}, {"Accept", "application/json"}};
    req.read_error_answers = true;  // a 404 means the account owns no Java Edition
    auto prof = net::send_document(req);
    if (!prof) return lib::fail(prof.error());
    if (prof->status == 404) return lib::fail("This Microsoft account has no Minecraft: Java Edition profile.");
    if (!ok_status(prof->status)) return lib::fail(fmt::format("Could not load the profile ({})", prof->status));
    auto p = lib::parse_text(prof->body);
    if (!p) return lib::fail("error decoding response body");
    auto id = text_at(*p, "id");
    auto name = text_at(*p, "name");
    if (!id || !name || id->empty()) return lib::fail("error decoding response body");
    s.profileId = hyphenate_uuid(*id);
    s.profileName = *name;
    if (auto it = p->find("skins"); it != p->end() && it->is_array()) {
        for (const auto& skin : *it)
            if (text_at(skin, "state").value_or("") == "ACTIVE") {
                s.skinUrl = text_at(skin, "url").value_or("");
                break;
            }
    }
    return s;
}

Result<Session> refresh_session_for_share(const std::string& refresh_token) {
    auto ms = redeem_refresh_token(refresh_token);
    if (!ms) return lib::fail(ms.error());
    // Microsoft may keep the old refresh token valid without sending a new one.
    if (ms->refreshToken.empty()) ms->refreshToken = refresh_token;
    return minecraft_session(*ms);
}

bool is_interaction_required(std::string_view error) {
    return error.find("[interaction_required]") != std::string_view::npos ||
           error.find("[action_required]") != std::string_view::npos ||
           error.find("[invalid_grant]") != std::string_view::npos;
}

}  // namespace auth
