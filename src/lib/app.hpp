#pragma once
// The application handle: what every command and background task reaches the running program
// through. Cheap to copy; all copies share one application.
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace lib {

// The reverse-domain identifier: names the per-user application folders.
inline constexpr std::string_view kIdentifier = "dev.morvex.launcher";
inline constexpr std::string_view kProductName = "Morvex";
inline constexpr std::string_view kVersion = "0.5.1";

// Receives every event for the front end. The shell delivers them to the page; tests record them.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Status emit(std::string_view event, const Json& payload) = 0;
};

// The platform's per-user folders for this application.
struct Roots {
    std::filesystem::path app_data;  // launcher state: launcher_profiles.json, storage.json, ...
    std::filesystem::path home;      // the user's home folder
};

// Roots as the launcher finds them: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
// Stops the process with "no app data dir" when no home folder is known.
Roots platform_roots();

class AppHandle {
public:
    AppHandle(Roots roots, std::shared_ptr<EventSink> sink);

    const Roots& roots() const { return inner_->roots; }
    const std::filesystem::path& app_data_dir() const { return inner_->roots.app_data; }

    Status emit(std::string_view event, const Json& payload = nullptr) const;

    Runtime& runtime() const { return *inner_->runtime; }

    // Managed objects, one per type, registered at start-up and alive as long as the program.
    template <class T>
    void manage(std::shared_ptr<T> obj) const {
        std::unique_lock lock(inner_->objects_m);
        inner_->objects[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(obj));
    }
    template <class T>
    T* try_state() const {
        std::shared_lock lock(inner_->objects_m);
        auto it = inner_->objects.find(std::type_index(typeid(T)));
        return it == inner_->objects.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // The managed object of type T. Every object is registered before the first command runs;
    // a missing one is a programming error.
    template <class T>
    T& state() const {
        if (auto* p = try_state<T>()) return *p;
        missing_state(typeid(T).name());
    }

private:
    [[noreturn]] static void missing_state(const char* type);
    struct Inner {
        Roots roots;
        std::shared_ptr<EventSink> sink;
        std::shared_ptr<Runtime> runtime;
        mutable std::shared_mutex objects_m;
        std::map<std::type_index, std::shared_ptr<void>> objects;
    };
    std::shared_ptr<Inner> inner_;
};

}  // namespace lib
