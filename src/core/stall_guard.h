#pragma once
// Bounds blocking libssh calls that have no time-out of their own (channel reads wait
// forever in blocking mode): when no progress is reported for the given time, a
// helper thread shuts the connection's socket down, which wakes libssh's poll with an
// end of stream so the call returns an error instead of hanging. The thread touches
// nothing but the socket descriptor and its own state.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qvl {

class StallGuard {
public:
    StallGuard(int socket_fd, std::chrono::milliseconds limit);
    ~StallGuard();
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // The call made progress: the clock starts again.
    void progress();
    // True once the socket has been shut down for lack of progress.
    bool fired();

private:
    void watch();

    const int socket_fd_;
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopping_ = false;
    bool fired_ = false;
    std::thread thread_;
};

} // namespace qvl
