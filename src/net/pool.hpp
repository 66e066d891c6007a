#pragma once
// Keep-alive connections (and TLS sessions) for the requests of one operation: while a `Use` of a
// pool is alive on a thread, every request sent from that thread may reuse a connection an
// earlier one left open, instead of paying TCP and TLS setup again. The pool closes its
// connections when it goes, so nothing stays open after the operation.
//
// A pool serves one thread at a time; an operation that sends from several threads gives each
// its own.
#include <memory>

namespace net {

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    class Use {
    public:
        explicit Use(ConnectionPool& pool);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        ConnectionPool* outer_;
    };

    // The pool in use on this thread, if any.
    static ConnectionPool* current();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace net
