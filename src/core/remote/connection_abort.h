#pragma once
// Ends a remote session's network call from another thread at once: the session
// registers the sockets it talks through, and abort() shuts them down, which wakes
// any poll or read on them with an error instead of leaving the call to a time-out.
// Sockets registered after abort() are shut down as they come, until reset().

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl {

class ConnectionAbort {
public:
    // `fd` must stay open until forget(fd) returns.
    void watch(int fd);
    void forget(int fd) noexcept;
    void abort() noexcept;
    void reset() noexcept;
    bool aborted() const noexcept { return aborted_.load(std::memory_order_acquire); }
    // How many times abort() has shut sockets down. A session that keeps a connection
    // between calls compares it with the count it last saw: a connection cut while no
    // call was using it is not reused by the next call, which would only find it dead
    // when the server's reply fails to come.
    unsigned cuts() const noexcept { return cuts_.load(std::memory_order_acquire); }

    // Watches a duplicate of a socket that a library may close on its own: the
    // duplicate keeps the descriptor number from being reused while it is watched, and
    // shutting it down ends the connection for every descriptor of that socket.
    class WatchedCopy {
    public:
        WatchedCopy(std::shared_ptr<ConnectionAbort> owner, int fd);
        ~WatchedCopy();
        WatchedCopy(const WatchedCopy&) = delete;
        WatchedCopy& operator=(const WatchedCopy&) = delete;

    private:
        std::shared_ptr<ConnectionAbort> owner_;
        int copy_ = -1;
    };

private:
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::atomic<bool> aborted_{false};
    std::atomic<unsigned> cuts_{0};
};

} // namespace qvl
