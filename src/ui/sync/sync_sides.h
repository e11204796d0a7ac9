#pragma once
// The two panels' folders as the comparison sees them, and the queue items that carry a
// synchronization's copies between a local folder and a server.
#include "jobs/queue/queue_item.h"
#include "jobs/sync/compare_job.h"

#include <vector>

namespace qvl::ui {

class Panel;

// The folder `panel` lists, with its server where it shows one.
sync::SyncSide sync_side_of(const Panel& panel);

// Queue items for the copies of `actions` that go between a local folder and a server
// (sync::needs_queue): each replaces its target, which the preview listed.
std::vector<queue::QueueItem> queue_items_for(const std::vector<sync::SyncAction>& actions, const sync::SyncSide& left,
                                              const sync::SyncSide& right);

} // namespace qvl::ui
