#pragma once
// A private D-Bus session bus and a fake desktop Secret Service (org.freedesktop.secrets) on it,
// for tests of where the token key lives. The fake speaks what libsecret asks of a real keyring:
// the "plain" session (the encrypted one is refused as not supported), SearchItems, GetSecrets,
// Unlock with a prompt, CreateItem on the default alias with replace, and the item properties.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kit {

// dbus-daemon --session on its own socket, stopped by the destructor.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // Empty when dbus-daemon could not be started.
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
};

class FakeSecretService {
public:
    struct Item {
        std::string label;
        std::map<std::string, std::string> attributes;
        std::string secret;
    };

    // Connects to the bus and owns org.freedesktop.secrets; serves on a thread of its own.
    explicit FakeSecretService(const std::string& bus_address);
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Owns the service name (true) or leaves it (false), keeping every item: a keyring that goes
    // away and comes back.
    void set_present(bool present);
    // Locks the collection and its items. The next `dismissals` unlock prompts are dismissed; the
    // one after unlocks.
    void lock(int dismissals);
    // Keeps the name but answers no call.
    void set_silent(bool silent);

    std::vector<Item> items() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace kit
