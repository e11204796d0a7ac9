#include "core/remote/tcp_connect.h"

#include "core/platform/diagnostics.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace qvl {
namespace {

struct AddressesFree {
    void operator()(addrinfo* addresses) const { ::freeaddrinfo(addresses); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;

// Keeps a socket in the abort's list while it connects.
class Watch {
public:
    Watch(ConnectionAbort& abort, int fd) : abort_(abort), fd_(fd) { abort_.watch(fd_); }
    ~Watch() { abort_.forget(fd_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    ConnectionAbort& abort_;
    int fd_;
};

Failure<TcpConnectFailure> cancelled()
{
    return failure(TcpConnectFailure{"cancelled", true});
}

// One address: 0 when connected, else the errno that ended it (ECANCELED after an
// abort, ETIMEDOUT after the time-out).
int connect_one(const addrinfo& address, std::chrono::milliseconds timeout, ConnectionAbort& abort,
                platform::UniqueFd& socket_out)
{
    platform::UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address.ai_protocol));
    if (!fd)
        return errno;
    const Watch watch(abort, fd.get());
    if (abort.aborted())
        return ECANCELED;
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS)
        return errno;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // An abort shuts the socket down, which ends this poll at once; the steps are
        // only a second guard for an abort that came before the socket was watched.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd waiting{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 250)));
        if (abort.aborted())
            return ECANCELED;
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0)
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    if (error != 0)
        return error;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    socket_out = std::move(fd);
    return 0;
}

} // namespace

Result<platform::UniqueFd, TcpConnectFailure> connect_tcp(const std::string& host, int port,
                                                           std::chrono::milliseconds timeout,
                                                           ConnectionAbort& abort)
{
    if (abort.aborted())
        return cancelled();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const Addresses addresses(found);
    if (resolved != 0)
        return failure(TcpConnectFailure{"could not resolve host " + host + ": " + ::gai_strerror(resolved)});

    int last_error = ECONNREFUSED;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        platform::UniqueFd fd;
        last_error = connect_one(*address, timeout, abort, fd);
        if (last_error == 0)
            return fd;
        if (last_error == ECANCELED)
            return cancelled();
    }
    const std::string why = last_error == ETIMEDOUT ? std::string("no answer within the time-out")
                                                    : errno_text(last_error);
    return failure(TcpConnectFailure{"could not connect to " + host + " port " + service + ": " + why});
}

} // namespace qvl
