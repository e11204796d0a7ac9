#pragma once
// Where a queued file goes: its target, our partial file beside it, and what to do about
// an entry already standing at the target, asked once when the item is reached.

#include "jobs/queue/queue_item.h"
#include "jobs/queue/remote_transfer_worker.h"
#include "jobs/queue/transfer_sides.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qvl::queue {

struct Placement {
    bool skip = false; // the user said so: the item is done without a transfer
    std::string target;
    std::string partial;
    bool replace = false;   // the entry at the target gives way
    bool may_resume = true; // from a partial file of ours, once its checkpoint matches
    std::int64_t partial_size = 0;
};

// The resumable partial file beside `target` (a path on either side).
std::string partial_path(const std::string& target);

// Looks at the destination (making its missing folders), settles a conflict through
// `conflicts` (nullptr: skipped), then calls `after_question` when one was asked, for a
// connection that may have waited longer than its server does. A partial file of ours
// without a target is gone on from without asking.
Placement place_item(const QueueItem& item, TransferSide& destination, const SideEntry& source,
                     QueueConflicts* conflicts, const std::function<void()>& after_question);

} // namespace qvl::queue
