/*
 * Runs a helper thread that sleeps until a movable deadline and shuts the socket down once it
 * passes; the mutex guards the deadline and both flags, and the destructor wakes and joins the
 * thread.
 */
#include "core/stall_guard.h"

#include <sys/socket.h>

namespace qvl {

StallGuard::StallGuard(int socket_fd, std::chrono::milliseconds limit)
    : socket_fd_(socket_fd)
    , limit_(limit)
    , deadline_(std::chrono::steady_clock::now() + limit)
{
    if (socket_fd_ >= 0)
        thread_ = std::thread([this] { watch(); });
}

StallGuard::~StallGuard()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void StallGuard::progress()
{
    const std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit_;
}

bool StallGuard::fired()
{
    const std::lock_guard lock(mutex_);
    return fired_;
}

void StallGuard::watch()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (std::chrono::steady_clock::now() >= deadline_) {
            ::shutdown(socket_fd_, SHUT_RDWR);
            fired_ = true;
            return;
        }
        // A deadline moved by progress() is noticed at the next wake, when the loop sleeps again.
        wake_.wait_until(lock, deadline_);
    }
}

} // namespace qvl
