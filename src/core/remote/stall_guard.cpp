#include "core/remote/stall_guard.h"

#include <netinet/in.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/tcp.h>
#endif

namespace qvl {

bool tcp_bytes_moved(int socket_fd, std::uint64_t& bytes)
{
#if defined(__linux__)
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    bytes = info.tcpi_bytes_acked + info.tcpi_bytes_received;
    return true;
#else
    (void)socket_fd;
    (void)bytes;
    return false;
#endif
}

StallGuard::StallGuard(int socket_fd, std::chrono::milliseconds limit)
    : socket_fd_(socket_fd)
    , limit_(limit)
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
    ++steps_;
}

bool StallGuard::fired()
{
    const std::lock_guard lock(mutex_);
    return fired_;
}

void StallGuard::watch()
{
    std::unique_lock lock(mutex_);
    // Where the socket cannot count its bytes, each reported step counts as enough.
    std::uint64_t start_bytes = 0;
    const bool counted = tcp_bytes_moved(socket_fd_, start_bytes);
    StallRule rule(limit_, StallRule::default_min_bytes);
    std::uint64_t base = start_bytes;
    while (!stopping_) {
        if (StallRule::Clock::now() >= rule.window_end()) {
            std::uint64_t total = 0;
            if (counted && tcp_bytes_moved(socket_fd_, total))
                total -= base;
            else
                total = steps_ * StallRule::default_min_bytes;
            if (!rule.holds(StallRule::Clock::now(), total)) {
                ::shutdown(socket_fd_, SHUT_RDWR);
                fired_ = true;
                return;
            }
        }
        wake_.wait_until(lock, rule.window_end());
    }
}

} // namespace qvl
