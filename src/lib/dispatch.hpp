#pragma once
// The command dispatcher: every front-end call of a `cmd_` command comes through here.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace lib {

// One entry of the fixed list of all commands the front end may call.
struct CommandInfo {
    std::string_view name;
    bool async;
};
std::span<const CommandInfo> command_index();
const CommandInfo* find_command_info(std::string_view name);

// Raw bytes sent by the front end instead of a JSON object.
struct RawBody {
    std::string bytes;
};

// What a command answers: a JSON value, or the user-facing error text. A failure is only made with
// `fail(...)`: a bare text does not convert, so `return r.error();` cannot slip through as a JSON
// string answered as success.
class Answer {
public:
    Answer(Json value) : r_(std::move(value)) {}
    Answer(std::unexpected<std::string> failure) : r_(std::move(failure)) {}
    explicit Answer(Result<Json> r) : r_(std::move(r)) {}

    template <class S>
        requires std::is_same_v<std::remove_cvref_t<S>, std::string> ||
                 std::is_same_v<std::remove_cvref_t<S>, std::string_view> ||
                 std::is_convertible_v<S, const char*>
    Answer(S&&) = delete;

    bool has_value() const { return r_.has_value(); }
    explicit operator bool() const { return r_.has_value(); }
    const Json& operator*() const { return *r_; }
    const Json* operator->() const { return &*r_; }
    const Json& value() const { return r_.value(); }
    const std::string& error() const { return r_.error(); }

    // An answer equals a value only when it succeeded with that value.
    friend bool operator==(const Answer& a, const Json& v) { return a.has_value() && *a == v; }

private:
    Result<Json> r_;
};

// Delivers the one answer of a call: ok=true with compact JSON text, ok=false with the error
// text as a JSON string.
using Reply = std::function<void(bool ok, std::string json_text)>;

// The text the shell answers for a name that is not in the table.
std::string not_found_text(std::string_view name);

class Call {
public:
    Call(std::string name, std::variant<Json, RawBody> args, AppHandle app)
        : name_(std::move(name)), args_(std::move(args)), app_(std::move(app)) {}

    const std::string& name() const { return name_; }
    const AppHandle& app() const { return app_; }

    // A required argument. The error is the full wrapped text the front end receives.
    template <class T>
    Result<T> arg(std::string_view key) const {
        const Json* v = lookup(key);
        if (auto e = bytes_error(key)) return fail(*e);
        if (!v) return fail(wrap(key, fmt::format("command {} missing required key {}", name_, key)));
        auto r = Codec<T>::read(*v);
        if (!r) return fail(wrap(key, r.error()));
        if (auto e = path_error(key, *r)) return fail(wrap(key, *e));
        return r;
    }

    // An optional argument: missing or null is absent.
    template <class T>
    Result<std::optional<T>> opt(std::string_view key) const {
        if (auto e = bytes_error(key)) return fail(*e);
        const Json* v = lookup(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = Codec<T>::read(*v);
        if (!r) return fail(wrap(key, r.error()));
        if (auto e = path_error(key, *r)) return fail(wrap(key, *e));
        return std::optional<T>(std::move(*r));
    }

private:
    // Paths reach the system as C strings, which end at the first NUL: "a.sh\0.zip" would name
    // "a.sh". A path argument (key "path", "paths" or ending in "Path"/"Paths") may hold none.
    static std::optional<std::string> path_error(std::string_view key, const std::string& text);
    static std::optional<std::string> path_error(std::string_view key, const std::vector<std::string>& texts);
    template <class T>
    static std::optional<std::string> path_error(std::string_view, const T&) {
        return std::nullopt;
    }

    const Json* lookup(std::string_view key) const;
    std::optional<std::string> bytes_error(std::string_view key) const;
    std::string wrap(std::string_view key, const std::string& msg) const;

    std::string name_;
    std::variant<Json, RawBody> args_;
    AppHandle app_;
};

using Handler = std::function<Answer(Call&)>;

// What a command changes, named once where it is registered. The dispatcher holds the matching
// guards (the composition root supplies them, see `Registry::guard_changes`) from before the
// handler runs until it returns: the data folder's shared maintenance hold, so a move never copies
// or deletes under a writer, and the operation lock of the instance its argument names.
struct Changes {
    bool data_folder = false;
    std::string_view instance_key;  // the argument holding the instance id, or empty
    bool instance_shared = false;   // the instance is only read: other readers may run beside it

    // Writes under the data folder.
    static constexpr Changes folder() { return {true, {}}; }
    // Writes under the data folder, to the instance named by `key` (an operation on it).
    static constexpr Changes instance(std::string_view key) { return {true, key}; }
    // Reads the instance named by `key` whole (an export): nothing may change it meanwhile.
    static constexpr Changes reads_instance(std::string_view key) { return {true, key, true}; }
};

// Takes the guards for one call; a failure answers the call with its text and the handler never
// runs. What it returns is held until the handler returns.
using ChangeGuards = std::function<Result<std::shared_ptr<void>>(const Call&, const Changes&)>;

// Turns an operation's result into an answer: values through their codec, nothing as null.
template <class T>
Answer encode(const Result<T>& r) {
    if (!r) return fail(r.error());
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Codec<T>::write(*r);
    }
}
inline Answer encode(const Status& s) {
    if (!s) return fail(s.error());
    return Json(nullptr);
}

class Registry {
public:
    // Registers a command of the index with its kind; a name outside the index, or registered with
    // the other kind, stops the program at start (a build mistake, not a user error).
    void sync(std::string_view name, Handler h, Changes changes = {});
    void async(std::string_view name, Handler h, Changes changes = {});

    // The guards for commands registered with changes (without them, none are taken).
    void guard_changes(ChangeGuards guards) { guards_ = std::move(guards); }
    // What the command was registered as changing (nothing for an unknown name).
    Changes changes_of(std::string_view name) const;

    // The shell's entry for one call. Returns false (and drops the call unanswered) when the name is
    // not registered; the shell then answers `not_found_text`. Synchronous commands answer before
    // this returns; asynchronous ones are spawned onto the runtime and answer later.
    bool invoke(const AppHandle& app, std::string name, std::variant<Json, RawBody> args, Reply reply) const;

    bool has(std::string_view name) const { return handlers_.contains(std::string(name)); }
    std::vector<std::string> names() const;

private:
    void add(std::string_view name, bool async, Handler h, Changes changes);
    struct Entry {
        bool async;
        Handler handler;
        Changes changes;
    };
    std::map<std::string, Entry, std::less<>> handlers_;
    ChangeGuards guards_;
};

}  // namespace lib
