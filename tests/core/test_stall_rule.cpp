// The rule that ends a remote call which makes no real progress: a window-by-window
// table on a made-up clock, and the stall guard on a real TCP connection that a
// trickle keeps busy but never fast enough.

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/remote/stall_rule.h"
#include "core/remote/stall_guard.h"

namespace {

using namespace std::chrono_literals;
using qvl::StallRule;

TEST(StallRule, EachWindowNeedsItsOwnBytes)
{
    const auto start = StallRule::Clock::time_point{};
    StallRule rule(10s, 1024, start);
    // Within the first window nothing is judged.
    EXPECT_TRUE(rule.holds(start + 9s, 0));
    // A window with enough bytes passes and starts the next one.
    EXPECT_TRUE(rule.holds(start + 10s, 5000));
    EXPECT_TRUE(rule.holds(start + 19s, 5000));
    // The bytes of earlier windows do not count for this one.
    EXPECT_FALSE(rule.holds(start + 20s, 5000 + 1023));
}

TEST(StallRule, ASlowHonestLinkPassesAndATrickleFails)
{
    const auto start = StallRule::Clock::time_point{};
    StallRule honest(30s, StallRule::default_min_bytes, start);
    StallRule trickle(30s, StallRule::default_min_bytes, start);
    std::uint64_t honest_bytes = 0;
    std::uint64_t trickle_bytes = 0;
    bool trickle_ended = false;
    for (int second = 1; second <= 300; ++second) {
        honest_bytes += 100; // 100 bytes a second: slower than any modem
        trickle_bytes += 4;  // two bytes every half second
        EXPECT_TRUE(honest.holds(start + std::chrono::seconds(second), honest_bytes)) << second;
        trickle_ended = trickle_ended || !trickle.holds(start + std::chrono::seconds(second), trickle_bytes);
    }
    EXPECT_TRUE(trickle_ended);
}

// A connected pair of loopback TCP sockets.
struct TcpPair {
    int client = -1;
    int server = -1;
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~TcpPair()
    {
        ::close(client);
        ::close(server);
    }
};

TEST(StallGuard, CountsTheBytesOnTheWire)
{
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    std::uint64_t before = 0;
    ASSERT_TRUE(qvl::tcp_bytes_moved(pair.client, before));
    ASSERT_EQ(::write(pair.server, "hello", 5), 5);
    char buffer[8];
    ASSERT_EQ(::read(pair.client, buffer, sizeof buffer), 5);
    std::uint64_t after = 0;
    ASSERT_TRUE(qvl::tcp_bytes_moved(pair.client, after));
    EXPECT_EQ(after - before, 5u);
}

// The peer sends two bytes every 20 ms, and the reader reports each arrival as
// progress: a guard that only looked for signs of life would never fire.
TEST(StallGuard, ShutsATrickleDownAfterAWindow)
{
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop && ::send(pair.server, "..", 2, MSG_NOSIGNAL) == 2)
            std::this_thread::sleep_for(20ms);
    });
    const auto start = std::chrono::steady_clock::now();
    {
        qvl::StallGuard guard(pair.client, 300ms);
        char buffer[64];
        while (::read(pair.client, buffer, sizeof buffer) > 0)
            guard.progress();
        EXPECT_TRUE(guard.fired());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stop = true;
    trickle.join();
}

} // namespace
