#pragma once
// The Discord thread's side: the presence state it keeps, the SET_ACTIVITY payload built from it,
// and the framed talk over the Discord client's local socket.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discord/discord.hpp"
#include "lib/result.hpp"

namespace discord {

namespace fs = std::filesystem;

// Objects keep their members in byte order of the keys, as the request body wants.
using Payload = nlohmann::json;

inline constexpr std::string_view kDefaultClientId = "1189306624816476160";
inline constexpr std::string_view kClientIdEnv = "MORVEX_DISCORD_CLIENT_ID";

struct PresenceConfig {
    std::string client_id;       // the Discord application id
    std::string head_base_url;   // the player-head image service
    std::uint32_t pid = 0;       // this process
    std::chrono::milliseconds short_wait{15000};  // between scans while no client answers
    std::chrono::milliseconds long_wait{30000};   // one receive while connected or disabled
    std::chrono::milliseconds io_timeout{5000};   // per socket read or write
    // The sockets to try, in order; read anew for every scan.
    std::function<std::vector<fs::path>()> candidates;
};

// The defaults: the client id setting (env override), the head service from the endpoint table,
// the sockets of ipc_socket_candidates.
PresenceConfig default_presence_config();

// discord-ipc-0..9 under $XDG_RUNTIME_DIR (else TMPDIR, TMP, TEMP, /tmp), each also inside the
// Flatpak and Snap folders of the Discord client.
std::vector<fs::path> ipc_socket_candidates();

struct Presence {
    bool enabled = true;
    std::optional<DiscordPlayer> player;
    DiscordMessage current = msg::InLauncher{};
    std::optional<DiscordMessage> saved_game;
    std::uint64_t start = 0;  // seconds since the epoch when the thread started
    Payload payload;          // args + cmd, without nonce
    std::uint32_t nonce = 0;
};

// The state a thread starts with: enabled, in the launcher, no player, start time now.
Presence initial_presence(const PresenceConfig& cfg);

// The state text of an activity ("In the Launcher", "Preparing… · 12 mods", "1.20.1 · Fabric").
std::string state_text(const DiscordMessage& activity);

// The small-image address for a player (".../head/Steve" offline; else the hyphenated id with the
// hour as cache key).
std::string head_image_url(const DiscordPlayer& player, std::string_view base, std::uint64_t hours_since_epoch);

// The SET_ACTIVITY payload ({"args":{"activity":...,"pid":...},"cmd":"SET_ACTIVITY"}).
Payload build_discord_activity(const DiscordMessage& activity, std::uint64_t start,
                               const std::optional<DiscordPlayer>& player, const PresenceConfig& cfg);

// Applies one message other than SetEnabled and rebuilds the payload.
void set_discord_activity(const DiscordMessage& m, Presence& p, const PresenceConfig& cfg);

// The handshake body: {"v":1,"client_id":"..."}.
std::string handshake_body(std::string_view client_id);

// One connected socket to the Discord client.
class IpcConnection {
public:
    // Error: the system error text.
    static lib::Result<IpcConnection> connect(const fs::path& socket, std::chrono::milliseconds io_timeout);
    IpcConnection(IpcConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    IpcConnection& operator=(IpcConnection&& o) noexcept;
    ~IpcConnection();
    int fd() const { return fd_; }

private:
    explicit IpcConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

lib::Status write_discord_frame(IpcConnection& c, std::uint32_t opcode, std::string_view body);
lib::Result<std::string> read_discord_frame(IpcConnection& c);

// Sends the payload with the next nonce as one command frame and reads (and drops) the reply.
lib::Status discord_request(IpcConnection& c, const Payload& payload, std::uint32_t& nonce);

// The thread body with an explicit configuration.
void run_presence_loop(Channel& ch, const PresenceConfig& cfg);

}  // namespace discord
