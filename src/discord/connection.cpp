// The body of the `discord-rpc` thread: the presence state, the payload built from it, and the
// connection cycle (scan, short wait while nobody answers, long waits while connected).
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "discord/connection.hpp"
#include "net/net.hpp"

namespace discord {

namespace {

// A clock set before 1970 gives 0; a plain cast of the negative count would wrap to a huge number.
std::uint64_t secs_since_epoch() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s < 0 ? 0 : std::uint64_t(s);
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The id goes into an address path; anything but unreserved characters is escaped so it cannot
// change the address's shape.
std::string path_escape(std::string_view s) {
    std::string out;
    // Works byte by byte: "/" becomes %2F, and a two-byte UTF-8 letter becomes two escapes. The
    // unsigned type matters because std::isalnum is undefined for negative values.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(char(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string loader_display(const std::string& id) {
    // Raising the first letter would only give "Neoforge"; "fabric" becomes "Fabric" by the
    // general rule.
    if (id == "neoforge") return "NeoForge";
    std::string out = id;
    if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// True for the messages that can become the current activity. The other four change the state
// around it.
bool is_activity(const DiscordMessage& m) {
    return std::holds_alternative<msg::InLauncher>(m) || std::holds_alternative<msg::ChangingSkins>(m) ||
           std::holds_alternative<msg::Browsing>(m) || std::holds_alternative<msg::Preparing>(m) ||
           std::holds_alternative<msg::Playing>(m);
}

}  // namespace

PresenceConfig default_presence_config() {
    PresenceConfig cfg;
    const char* id = std::getenv(std::string(kClientIdEnv).c_str());
    // A variable that is set but empty counts as unset.
    cfg.client_id = (id && *id) ? id : std::string(kDefaultClientId);
    cfg.head_base_url = net::base_url("PLAYER_HEADS");
    cfg.pid = static_cast<std::uint32_t>(::getpid());
    cfg.candidates = ipc_socket_candidates;
    return cfg;
}

std::string state_text(const DiscordMessage& a) {
    if (std::holds_alternative<msg::ChangingSkins>(a)) return "Changing skins";
    if (auto* b = std::get_if<msg::Browsing>(&a)) return "Browsing " + b->kind;
    if (auto* p = std::get_if<msg::Preparing>(&a)) {
        if (p->mods == 0) return "Preparing\u2026";
        return fmt::format("Preparing\u2026 \u00b7 {} mods", p->mods);
    }
    if (auto* g = std::get_if<msg::Playing>(&a)) {
        // Version "1.20.1", loader "fabric" and 12 mods give "1.20.1 · Fabric · 12 mods". Vanilla
        // without mods gives the version alone.
        std::string out = g->version;
        if (g->loader != "vanilla") out += " \u00b7 " + loader_display(g->loader);
        if (g->mods != 0) out += fmt::format(" \u00b7 {} mods", g->mods);
        return out;
    }
    return "In the Launcher";
}

std::string head_image_url(const DiscordPlayer& player, std::string_view base, std::uint64_t hours) {
    if (player.offline || player.uuid.empty()) return std::string(base) + "/head/Steve";
    std::string id = player.uuid;
    // A bare 32-character id is cut into groups of 8, 4, 4, 4 and 12. Any other shape passes
    // uncut. The cuts count bytes, so the ASCII test keeps them from splitting a longer character.
    if (id.size() == 32 && id.find('-') == std::string::npos && is_ascii(id))
        id = fmt::format("{}-{}-{}-{}-{}", id.substr(0, 8), id.substr(8, 4), id.substr(12, 4), id.substr(16, 4),
                         id.substr(20));
    return fmt::format("{}/head/{}/64?t={}", base, path_escape(id), hours);
}

Payload build_discord_activity(const DiscordMessage& activity, std::uint64_t start,
                               const std::optional<DiscordPlayer>& player, const PresenceConfig& cfg) {
    Payload assets = Payload::object();
    assets["large_image"] = "logo";
    assets["large_text"] = "Morvex Launcher";
    if (player) {
        // The whole hours since the epoch change the address once an hour. They are read when the
        // payload is built, so a payload that stays unchanged keeps its old hour.
        assets["small_image"] = head_image_url(*player, cfg.head_base_url, secs_since_epoch() / 3600);
        assets["small_text"] = player->username;
    }
    Payload timestamps = Payload::object();
    timestamps["start"] = start;

    Payload act = Payload::object();
    if (auto* p = std::get_if<msg::Preparing>(&activity)) act["details"] = p->name;
    if (auto* g = std::get_if<msg::Playing>(&activity)) act["details"] = g->name;
    act["state"] = state_text(activity);
    act["assets"] = assets;
    act["timestamps"] = timestamps;

    Payload out = Payload::object();
    out["cmd"] = "SET_ACTIVITY";
    out["args"] = Payload::object();
    out["args"]["pid"] = cfg.pid;
    out["args"]["activity"] = std::move(act);
    return out;
}

Presence initial_presence(const PresenceConfig& cfg) {
    Presence p;
    p.start = secs_since_epoch();
    // The start time must be set first, because the payload copies it.
    p.payload = build_discord_activity(p.current, p.start, p.player, cfg);
    return p;
}

// `start` is left alone, so the elapsed time runs on across activities. The payload is rebuilt
// whichever branch ran, which also puts a new player beside the old activity.
void set_discord_activity(const DiscordMessage& m, Presence& p, const PresenceConfig& cfg) {
    if (auto* sp = std::get_if<msg::SetPlayer>(&m)) {
        p.player = sp->player;
    } else if (std::holds_alternative<msg::ResumePlaying>(m)) {
        // With no saved game the current activity stays as it is.
        if (p.saved_game) p.current = *p.saved_game;
    } else if (std::holds_alternative<msg::GameEnded>(m)) {
        // Forgetting the game here keeps a later ResumePlaying from bringing it back.
        p.saved_game.reset();
        p.current = msg::InLauncher{};
    } else if (is_activity(m)) {
        // The copy survives browsing or changing skins during a game, and ResumePlaying returns to
        // it.
        if (std::holds_alternative<msg::Playing>(m)) p.saved_game = m;
        p.current = m;
    }
    p.payload = build_discord_activity(p.current, p.start, p.player, cfg);
}

std::string handshake_body(std::string_view client_id) {
    // The doubled braces are fmt's escape for single ones, and dump() adds the quotes and escapes
    // around the id.
    return fmt::format("{{\"v\":1,\"client_id\":{}}}", Payload(std::string(client_id)).dump());
}

lib::Status discord_request(IpcConnection& c, const Payload& payload, std::uint32_t& nonce) {
    ++nonce;  // wraps at 2^32
    // The nonce goes into a copy, so the stored payload can be sent again under a new number.
    Payload body = payload;
    body["nonce"] = std::to_string(nonce);
    // The replace handler turns invalid UTF-8, say in an instance name, into a replacement
    // character; the default handler would throw.
    if (auto st = write_discord_frame(c, 1, body.dump(-1, ' ', false, Payload::error_handler_t::replace)); !st)
        return st;
    // The reply is taken off the socket so that the next request does not read it as its own. Its
    // content is not examined.
    auto reply = read_discord_frame(c);
    if (!reply) return lib::fail(reply.error());
    return {};
}

void run_presence_loop(Channel& ch, const PresenceConfig& cfg) {
    Presence p = initial_presence(cfg);
    std::optional<IpcConnection> conn;
    DiscordMessage m;
    for (;;) {
        if (p.enabled && !conn) {
            bool short_wait = true;
            for (const auto& sock : cfg.candidates ? cfg.candidates() : std::vector<fs::path>{}) {
                auto c = IpcConnection::connect(sock, cfg.io_timeout);
                if (!c) continue;
                // The first socket that accepts decides this scan.
                if (!write_discord_frame(*c, 0, handshake_body(cfg.client_id)) || !read_discord_frame(*c)) break;
                // A finished handshake skips the short wait even if the first request then fails.
                // In that case `conn` stays empty and the next scan follows the long receive
                // below.
                short_wait = false;
                if (discord_request(*c, p.payload, p.nonce)) conn = std::move(*c);
                break;
            }
            if (short_wait) {
                // The deadline is fixed once, so messages arriving meanwhile do not push the next
                // scan back.
                auto deadline = std::chrono::steady_clock::now() + cfg.short_wait;
                for (;;) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left <= std::chrono::milliseconds::zero()) break;
                    auto r = ch.receive(m, left);
                    if (r == Channel::Recv::Closed) return;
                    if (r == Channel::Recv::Timeout) break;
                    // Either value ends the wait: on leads straight to a new scan, off to the long
                    // receive below.
                    if (auto* e = std::get_if<msg::SetEnabled>(&m)) {
                        p.enabled = e->enabled;
                        break;
                    }
                    // Nothing is sent yet, but the payload stays current for the moment a client
                    // answers.
                    set_discord_activity(m, p, cfg);
                }
                continue;
            }
        }
        auto r = ch.receive(m, cfg.long_wait);
        if (r == Channel::Recv::Closed) return;
        if (r == Channel::Recv::Timeout) continue;
        if (auto* e = std::get_if<msg::SetEnabled>(&m)) {
            // Switching off closes the socket. Switching on needs no step here, since the next
            // pass scans when there is no connection.
            if (!e->enabled) conn.reset();
            p.enabled = e->enabled;
            continue;
        }
        set_discord_activity(m, p, cfg);
        // After a failed request the next pass scans at once and sends this same payload on the
        // new connection, so the update is not lost with the old one.
        if (p.enabled && conn && !discord_request(*conn, p.payload, p.nonce)) conn.reset();
    }
}

void discord_rpc_loop(Channel& ch) { run_presence_loop(ch, default_presence_config()); }

}  // namespace discord
