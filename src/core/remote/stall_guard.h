#pragma once
// Bounds blocking libssh calls that have no time-out of their own (channel reads wait
// forever in blocking mode): a helper thread checks the connection's socket once per
// window of the given time, and when fewer bytes crossed it than StallRule asks (a
// silent or a trickling server), shuts the socket down, which wakes libssh's poll with
// an end of stream so the call returns an error instead of hanging. The thread touches
// nothing but the socket descriptor and its own state.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/remote/stall_rule.h"

namespace qvl {

class StallGuard {
public:
    StallGuard(int socket_fd, std::chrono::milliseconds limit);
    ~StallGuard();
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // The call made progress. Counts only where the socket cannot tell its byte
    // counts; elsewhere the bytes on the wire decide.
    void progress();
    // True once the socket has been shut down for lack of progress.
    bool fired();

private:
    void watch();

    const int socket_fd_;
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t steps_ = 0;
    bool stopping_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Bytes sent (and acknowledged) plus bytes received on a TCP socket so far; false
// where the system does not say.
bool tcp_bytes_moved(int socket_fd, std::uint64_t& bytes);

} // namespace qvl
