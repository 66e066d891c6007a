/*
 * Resolves the name of an outside service to a base address through one constant table. A lookup
 * scans the table for the name, then takes the address from the process environment or, failing
 * that, from the table's default. Nothing is cached, so each call reads the environment again. The
 * text dump uses the same helper as the lookups, so both apply the same override rule.
 */
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "net/net.hpp"

namespace net {

namespace {

// Every outside service. The launcher's own web service carries the online probe, the share
// service and the update manifest; each has its own variable so a test can fake one of them.
constexpr Endpoint kEndpoints[] = {
    {"VERSION_MANIFEST", "MORVEX_VERSION_MANIFEST_URL", "https://piston-meta.mojang.com"},
    {"GAME_DOWNLOADS", "MORVEX_GAME_DOWNLOADS_URL", "https://piston-data.mojang.com"},
    {"LIBRARIES", "MORVEX_LIBRARIES_URL", "https://libraries.minecraft.net"},
    {"RESOURCES", "MORVEX_RESOURCES_URL", "https://resources.download.minecraft.net"},
    {"FABRIC_META", "MORVEX_FABRIC_META_URL", "https://meta.fabricmc.net"},
    {"QUILT_META", "MORVEX_QUILT_META_URL", "https://meta.quiltmc.org"},
    {"FABRIC_MAVEN", "MORVEX_FABRIC_MAVEN_URL", "https://maven.fabricmc.net"},
    {"QUILT_MAVEN", "MORVEX_QUILT_MAVEN_URL", "https://maven.quiltmc.org/repository/release"},
    {"FORGE_MAVEN", "MORVEX_FORGE_MAVEN_URL", "https://maven.minecraftforge.net"},
    {"NEOFORGE_MAVEN", "MORVEX_NEOFORGE_MAVEN_URL", "https://maven.neoforged.net"},
    {"JAVA_RUNTIME", "MORVEX_JAVA_RUNTIME_URL", "https://api.adoptium.net"},
    {"MODRINTH_API", "MORVEX_MODRINTH_API_URL", "https://api.modrinth.com"},
    {"MODRINTH_CDN", "MORVEX_MODRINTH_CDN_URL", "https://cdn.modrinth.com"},
    {"MICROSOFT_LOGIN", "MORVEX_MICROSOFT_LOGIN_URL", "https://login.microsoftonline.com"},
    {"XBOX_USER_AUTH", "MORVEX_XBOX_USER_AUTH_URL", "https://user.auth.xboxlive.com"},
    {"XSTS", "MORVEX_XSTS_URL", "https://xsts.auth.xboxlive.com"},
    {"MINECRAFT_SERVICES", "MORVEX_MINECRAFT_SERVICES_URL", "https://api.minecraftservices.com"},
    {"SESSION_SERVER", "MORVEX_SESSION_SERVER_URL", "https://sessionserver.mojang.com"},
    {"WEB_SERVICE", "MORVEX_WEB_SERVICE_URL", "https://morvex.dev"},
    {"SHARE_SERVICE", "MORVEX_SHARE_SERVICE_URL", "https://morvex.dev"},
    {"UPDATE_MANIFEST", "MORVEX_UPDATE_MANIFEST_URL", "https://morvex.dev"},
    {"PASTE_SERVICE", "MORVEX_PASTE_SERVICE_URL", "https://api.mclo.gs"},
    {"PLAYER_HEADS", "MORVEX_PLAYER_HEADS_URL", "https://mc-heads.net"},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run; null means an unknown name, which base_url turns into an abort.
const Endpoint* find_endpoint(std::string_view name) {
    for (const auto& e : kEndpoints)
        if (e.name == name) return &e;
    return nullptr;
}

std::string value_in_force(const Endpoint& e) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* v = std::getenv(std::string(e.env_var).c_str());
    // A variable set to an empty text counts as unset. The loop below then strips every trailing
    // slash, so "host//" becomes "host"; its empty check comes first because back() on an empty
    // string is undefined.
    std::string s = (v && *v) ? std::string(v) : std::string(e.default_url);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::span<const Endpoint> endpoints() { return kEndpoints; }

std::string base_url(std::string_view name) {
    const Endpoint* e = find_endpoint(name);
    if (!e) {
        // A misspelt service name is a build mistake; stop where it shows.
        lib::diag("[net]", "unknown endpoint {}", name);
        std::abort();
    }
    return value_in_force(*e);
}

// Plain concatenation: the path must bring its own leading "/", since the base has none at its
// end. "host" with "/a" gives "host/a", but with "a" it gives "hosta".
std::string url(std::string_view name, std::string_view path) {
    return base_url(name) + std::string(path);
}

std::string endpoints_table_text() {
    std::string out;
    for (const auto& e : kEndpoints)
        out += fmt::format("{}\t{}\t{}\t{}\n", e.name, e.env_var, e.default_url, value_in_force(e));
    return out;
}

}  // namespace net
