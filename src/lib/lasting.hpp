#pragma once
// A process-wide object that is never destroyed. Threads that outlive main (a game's watchers, the
// end of a session, a background refresh) may still use it while the process ends; destroying it
// under them frees memory they then write into.
#include <new>
#include <utility>

namespace lib {

template <class T>
class Lasting {
public:
    template <class... Args>
    explicit Lasting(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace lib
