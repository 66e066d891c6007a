#pragma once
// Discord presence, sender side: `DiscordRpc` holds the sending end of a bounded queue to the
// `discord-rpc` thread, which owns the connection to the Discord client. Posting never fails for
// the sender; it waits only while 4 messages are already waiting.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace discord {

struct DiscordPlayer {
    std::string username;
    std::string uuid;
    bool offline = false;
    bool operator==(const DiscordPlayer&) const = default;
};

namespace msg {
struct SetEnabled {
    bool enabled;
    bool operator==(const SetEnabled&) const = default;
};
struct SetPlayer {
    std::optional<DiscordPlayer> player;
    bool operator==(const SetPlayer&) const = default;
};
struct InLauncher {
    bool operator==(const InLauncher&) const = default;
};
struct ChangingSkins {
    bool operator==(const ChangingSkins&) const = default;
};
struct Browsing {
    std::string kind;
    bool operator==(const Browsing&) const = default;
};
struct Preparing {
    std::string name;
    std::uint64_t mods = 0;
    bool operator==(const Preparing&) const = default;
};
struct Playing {
    std::string name;
    std::string version;
    std::string loader;
    std::uint64_t mods = 0;
    bool operator==(const Playing&) const = default;
};
struct ResumePlaying {
    bool operator==(const ResumePlaying&) const = default;
};
struct GameEnded {
    bool operator==(const GameEnded&) const = default;
};
}  // namespace msg

// The cases in their fixed order.
using DiscordMessage = std::variant<msg::SetEnabled, msg::SetPlayer, msg::InLauncher, msg::ChangingSkins,
                                    msg::Browsing, msg::Preparing, msg::Playing, msg::ResumePlaying,
                                    msg::GameEnded>;

// The queue between the senders and the Discord thread.
class Channel {
public:
    static constexpr std::size_t kCapacity = 4;

    // Waits while the queue is full; false when the receiver is gone (the message is dropped).
    bool send(DiscordMessage m);

    enum class Recv { Message, Timeout, Closed };
    // Waits up to `timeout` for a message; `Closed` once no sender is left and the queue is empty.
    Recv receive(DiscordMessage& out, std::chrono::milliseconds timeout);

    void close_sender();
    void close_receiver();

private:
    std::mutex m_;
    std::condition_variable not_empty_, not_full_;
    std::deque<DiscordMessage> q_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// The body of the Discord thread; it returns when the channel is closed.
using ReceiverLoop = std::function<void(Channel&)>;

// A loop that takes each message off the queue and drops it, so senders never block.
void drop_messages(Channel& ch);

// The real body of the Discord thread: keeps the presence state and the connection to the Discord
// client's local socket (connection.hpp).
void discord_rpc_loop(Channel& ch);

class DiscordRpc {
public:
    // Starts the thread `discord-rpc` running `loop` and lets go of it.
    explicit DiscordRpc(ReceiverLoop loop = discord_rpc_loop);
    ~DiscordRpc();
    DiscordRpc(const DiscordRpc&) = delete;
    DiscordRpc& operator=(const DiscordRpc&) = delete;

    void send(DiscordMessage m);

private:
    std::mutex send_m_;
    std::shared_ptr<Channel> ch_;
};

// Posts one message to the managed `DiscordRpc`; silently nothing when there is none.
void send_discord_message(const lib::AppHandle& app, DiscordMessage m);

// The front end's three presence commands.
void cmd_discord_activity(const lib::AppHandle& app, std::string_view activity);
void cmd_discord_set_player(const lib::AppHandle& app, std::string username, std::string uuid, bool offline);
void cmd_discord_resume_playing(const lib::AppHandle& app);

// The message a page name maps to ("skins", "mods", "shaders", "modpacks", "resourcepacks";
// anything else is being in the launcher).
DiscordMessage activity_message(std::string_view activity);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace discord
