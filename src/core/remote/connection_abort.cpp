#include "core/remote/connection_abort.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvl {

void ConnectionAbort::watch(int fd)
{
    const std::lock_guard lock(mutex_);
    sockets_.push_back(fd);
    if (aborted_.load(std::memory_order_acquire))
        ::shutdown(fd, SHUT_RDWR);
}

void ConnectionAbort::forget(int fd) noexcept
{
    const std::lock_guard lock(mutex_);
    const auto found = std::find(sockets_.begin(), sockets_.end(), fd);
    if (found != sockets_.end())
        sockets_.erase(found);
}

void ConnectionAbort::abort() noexcept
{
    const std::lock_guard lock(mutex_);
    aborted_.store(true, std::memory_order_release);
    for (const int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
    if (!sockets_.empty())
        cuts_.fetch_add(1, std::memory_order_acq_rel);
}

void ConnectionAbort::reset() noexcept
{
    aborted_.store(false, std::memory_order_release);
}

ConnectionAbort::WatchedCopy::WatchedCopy(std::shared_ptr<ConnectionAbort> owner, int fd)
    : owner_(std::move(owner))
{
    if (owner_ && fd >= 0)
        copy_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy_ >= 0)
        owner_->watch(copy_);
}

ConnectionAbort::WatchedCopy::~WatchedCopy()
{
    if (copy_ < 0)
        return;
    owner_->forget(copy_);
    ::close(copy_);
}

} // namespace qvl
