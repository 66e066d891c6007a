/*
 * Carries presence messages from the commands to a detached thread through a small bounded queue.
 * A command builds a message and pushes it through the managed DiscordRpc; the thread's loop takes
 * it off. Both ends share ownership of the queue, so it outlives whichever finishes first. Closing
 * the sending end lets the loop drain what is queued and then stop, while closing the receiving
 * end empties the queue and turns later sends away.
 */
#include "discord/discord.hpp"

#include <pthread.h>

#include <thread>

namespace discord {

bool Channel::send(DiscordMessage m) {
    std::unique_lock lock(m_);
    not_full_.wait(lock, [&] { return receiver_closed_ || q_.size() < kCapacity; });
    if (receiver_closed_) return false;
    q_.push_back(std::move(m));
    not_empty_.notify_one();
    return true;
}

Channel::Recv Channel::receive(DiscordMessage& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    // A waiting message satisfies the test even after the sender closed, so `Closed` is reported
    // only once the queue is drained.
    if (!not_empty_.wait_for(lock, timeout, [&] { return !q_.empty() || sender_closed_; })) return Recv::Timeout;
    if (q_.empty()) return Recv::Closed;
    out = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return Recv::Message;
}

void Channel::close_sender() {
    std::lock_guard lock(m_);
    sender_closed_ = true;
    not_empty_.notify_all();
}

void Channel::close_receiver() {
    std::lock_guard lock(m_);
    receiver_closed_ = true;
    q_.clear();
    not_full_.notify_all();
}

void drop_messages(Channel& ch) {
    DiscordMessage m;
    while (ch.receive(m, std::chrono::seconds(30)) != Channel::Recv::Closed) {
    }
}

DiscordRpc::DiscordRpc(ReceiverLoop loop) : ch_(std::make_shared<Channel>()) {
    try {
        std::thread t([ch = ch_, loop = std::move(loop)] {
            pthread_setname_np(pthread_self(), "discord-rpc");
            try {
                loop(*ch);
            } catch (...) {
            }
            // Reached after an exception in the loop too; otherwise senders would wait forever on
            // a full queue.
            ch->close_receiver();
        });
        t.detach();
    } catch (const std::system_error&) {
        // Without the thread every later message is discarded.
        ch_->close_receiver();
    }
}

DiscordRpc::~DiscordRpc() { ch_->close_sender(); }

void DiscordRpc::send(DiscordMessage m) {
    std::lock_guard lock(send_m_);
    (void)ch_->send(std::move(m));
}

void send_discord_message(const lib::AppHandle& app, DiscordMessage m) {
    if (auto* rpc = app.try_state<DiscordRpc>()) rpc->send(std::move(m));
}

DiscordMessage activity_message(std::string_view activity) {
    if (activity == "skins") return msg::ChangingSkins{};
    if (activity == "mods") return msg::Browsing{"mods"};
    if (activity == "shaders") return msg::Browsing{"shaders"};
    if (activity == "modpacks") return msg::Browsing{"modpacks"};
    // The kind is shown to the user after "Browsing ", hence the space that the page name lacks.
    if (activity == "resourcepacks") return msg::Browsing{"resource packs"};
    return msg::InLauncher{};
}

void cmd_discord_activity(const lib::AppHandle& app, std::string_view activity) {
    send_discord_message(app, activity_message(activity));
}

void cmd_discord_set_player(const lib::AppHandle& app, std::string username, std::string uuid, bool offline) {
    // An empty name means no player, which removes the small head image from the presence.
    if (username.empty()) {
        send_discord_message(app, msg::SetPlayer{std::nullopt});
        return;
    }
    send_discord_message(app, msg::SetPlayer{DiscordPlayer{std::move(username), std::move(uuid), offline}});
}

void cmd_discord_resume_playing(const lib::AppHandle& app) { send_discord_message(app, msg::ResumePlaying{}); }

}  // namespace discord
