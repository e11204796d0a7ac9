#pragma once
// Waiting for a condition in a Qt test: timers, queued signals and deferred deletes keep
// being processed while the test waits, which is what usually makes the condition hold.

#include "wait.h"

#include <QTest>

#include <chrono>
#include <utility>

// Processes events until `condition` holds or `deadline` has passed; true when it held.
template <typename Condition>
bool wait_for(Condition&& condition, std::chrono::milliseconds deadline = generous_deadline)
{
    return QTest::qWaitFor(std::forward<Condition>(condition), static_cast<int>(deadline.count()));
}
