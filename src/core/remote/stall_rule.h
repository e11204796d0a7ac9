#pragma once
// Tells a slow but honest connection from a trickling one: in every window of the idle
// time-out at least `min_bytes` must cross the connection (sent or received), or the
// call ends. A modem-speed link moves that much in well under a second; a server that
// drips a byte now and then to dodge a plain idle time-out does not.

#include <chrono>
#include <cstdint>

namespace qvl {

class StallRule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t default_min_bytes = 1024;

    StallRule(std::chrono::milliseconds window, std::uint64_t min_bytes = default_min_bytes,
                 Clock::time_point start = Clock::now())
        : window_(window)
        , min_bytes_(min_bytes)
        , window_end_(start + window)
    {
    }

    // `total_bytes` moved so far; false once a whole window passed with too few.
    bool holds(Clock::time_point now, std::uint64_t total_bytes)
    {
        if (now < window_end_)
            return true;
        if (total_bytes - window_start_bytes_ < min_bytes_)
            return false;
        window_start_bytes_ = total_bytes;
        window_end_ = now + window_;
        return true;
    }

    Clock::time_point window_end() const { return window_end_; }
    std::uint64_t bytes_in_window(std::uint64_t total_bytes) const { return total_bytes - window_start_bytes_; }

private:
    std::chrono::milliseconds window_;
    std::uint64_t min_bytes_;
    Clock::time_point window_end_;
    std::uint64_t window_start_bytes_ = 0;
};

} // namespace qvl
