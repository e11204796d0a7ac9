/*
 * Turns panels into the sides of a comparison, and planned copies into transfer queue items that
 * name a connection, a direction and two full paths.
 */
#include "ui/sync/sync_sides.h"

#include "jobs/sync/sync_run_job.h"
#include "ui/panel/panel.h"
#include "ui/queue/transfer_queue_host.h"

namespace qvl::ui {

sync::SyncSide sync_side_of(const Panel& panel)
{
    sync::SyncSide side;
    side.folder = panel.listed_path();
    // A local panel has no server here, which leaves side.server empty; the rest of the code tells
    // local from remote by that.
    if (const ConnectionInfo* server = panel.source().server())
        side.server = *server;
    side.location = panel.source().location_text(side.folder);
    return side;
}

std::vector<queue::QueueItem> queue_items_for(const std::vector<sync::SyncAction>& actions, const sync::SyncSide& left,
                                              const sync::SyncSide& right)
{
    std::vector<queue::QueueItem> items;
    for (const sync::SyncAction& action : actions) {
        if (!sync::needs_queue(action, left, right))
            continue;
        // Whatever needs the queue and is not a copy to the right is taken as a copy to the left.
        const bool to_right = action.kind == sync::SyncActionKind::copy_right;
        const sync::SyncSide& from = to_right ? left : right;
        const sync::SyncSide& to = to_right ? right : left;
        queue::QueueItem item;
        // The target decides: with a server there it is an upload over that server's connection,
        // otherwise a download over the source's.
        item.connection = TransferQueueHost::connection_key(to.server ? *to.server : *from.server);
        item.direction = to.server ? queue::TransferDirection::upload : queue::TransferDirection::download;
        item.source = sync::joined_path(from.folder, action.path);
        item.destination = sync::joined_path(to.folder, action.path);
        item.size = action.is_dir ? 0 : static_cast<std::int64_t>(action.size);
        item.directory = action.is_dir;
        item.replace = true;
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace qvl::ui
