#pragma once
// Waiting for a condition instead of sleeping a fixed time, for tests without Qt.
// Qt tests use wait_for from qt_wait.h, which keeps the event loop running meanwhile.

#include <algorithm>
#include <chrono>
#include <thread>

// Long enough for a loaded machine; a condition that already holds costs nothing.
inline constexpr std::chrono::milliseconds generous_deadline = std::chrono::seconds(20);

// Checks `condition` on this thread until it holds or `deadline` has passed; true when it
// held. The pause between checks grows from 0.2 ms to 50 ms, so a quick condition is seen
// at once and a costly one (running a program, reading a log) does not spin.
template <typename Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds deadline = generous_deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::chrono::microseconds pause(200);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}
