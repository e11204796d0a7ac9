// Opening a TCP connection that another thread can end at once: a listening server, a
// closed port, a server that never answers (its accept queue full), and an abort.

#include "core/remote/tcp_connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using qvl::ConnectionAbort;
using qvl::connect_tcp;
using qvl::platform::UniqueFd;
using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 with the given backlog, and its port.
struct Listener {
    UniqueFd fd;
    int port = 0;

    explicit Listener(int backlog)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
};

// A port nothing listens on: one a listener had, closed again.
int closed_port()
{
    return Listener(1).port;
}

} // namespace

TEST(TcpConnectTest, ConnectsToAListeningServerWithABlockingSocket)
{
    Listener server(4);
    ConnectionAbort abort;
    auto connected = connect_tcp("127.0.0.1", server.port, 5s, abort);
    ASSERT_TRUE(connected) << connected.error().description;
    EXPECT_EQ(::fcntl(connected->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(connected->get(), F_GETFD) & FD_CLOEXEC, 0);
    const UniqueFd accepted(::accept(server.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(::write(connected->get(), "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(accepted.get(), &byte, 1), 1);
}

TEST(TcpConnectTest, FailuresSayWhatHappened)
{
    ConnectionAbort abort;
    const int port = closed_port();
    auto refused = connect_tcp("127.0.0.1", port, 5s, abort);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description,
              "could not connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
    EXPECT_FALSE(refused.error().cancelled);

    auto unknown = connect_tcp("no-such-host.invalid", 22, 5s, abort);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().description.rfind("could not resolve host no-such-host.invalid: ", 0), 0u)
        << unknown.error().description;
}

// A listener whose accept queue is full drops further connection requests, so a connect
// to it waits for an answer that never comes: the time-out or an abort ends it.
TEST(TcpConnectTest, ASilentServerEndsAtTheTimeOutOrAtOnceOnAbort)
{
    Listener server(0);
    ConnectionAbort abort;
    auto first = connect_tcp("127.0.0.1", server.port, 5s, abort); // fills the queue
    ASSERT_TRUE(first) << first.error().description;

    auto timed_out = connect_tcp("127.0.0.1", server.port, 300ms, abort);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().description,
              "could not connect to 127.0.0.1 port " + std::to_string(server.port) + ": no answer within the time-out");

    // With an hour to wait, only the abort can end it.
    std::optional<qvl::TcpConnectFailure> ended;
    std::thread connecting([&] {
        auto result = connect_tcp("127.0.0.1", server.port, std::chrono::hours(1), abort);
        if (!result)
            ended = result.error();
    });
    abort.abort();
    connecting.join();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->cancelled);
    EXPECT_EQ(ended->description, "cancelled");

    // The abort stays in force until reset, so a connect after it ends at once too.
    EXPECT_FALSE(connect_tcp("127.0.0.1", server.port, std::chrono::hours(1), abort));
    abort.reset();
    Listener other(4);
    EXPECT_TRUE(connect_tcp("127.0.0.1", other.port, 5s, abort));
}
