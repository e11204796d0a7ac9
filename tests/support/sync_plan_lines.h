#pragma once
// A synchronization plan as lines ("copy → path", a star after a ticked action), so that
// a test compares a whole plan in one assertion.

#include "jobs/sync/sync_plan.h"

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

inline Lines summary(const qvl::sync::SyncPlan& plan)
{
    Lines lines;
    for (const qvl::sync::SyncAction& action : plan.actions)
        lines.push_back(qvl::sync::action_label(action.kind) + " " + action.path + (action.checked ? " *" : ""));
    return lines;
}
