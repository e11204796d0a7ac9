#pragma once
// TransferQueue: runs the queued transfers in the background, up to a number of
// connections per server at once, and records every state change in its store. The GUI
// thread calls its commands and polls take_changes(); no call waits for a transfer.
//
// Commands take item ids (a folder row stands for its files):
//   start   paused or failed items are queued again
//   pause   queued items wait; a running one is stopped and keeps its partial file
//   cancel  items leave the queue; a running one is stopped, and what it left is removed
//   retry   failed items are queued again
// A server that refuses another connection keeps the connections that worked; one that
// cannot be reached at all fails its queued items with the reason, to be retried.

#include "jobs/queue/queue_item.h"
#include "jobs/queue/transfer_queue_store.h"
#include "jobs/queue/transfer_worker.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qvl::queue {

struct ItemChange {
    QueueItem item;
    double bytes_per_second = 0; // while it runs
};

struct QueueChanges {
    std::vector<ItemChange> changed;
    std::vector<std::int64_t> removed;
};

class TransferQueue {
public:
    // `connections_per_server` is clamped to 1..10.
    TransferQueue(TransferQueueStore& store, WorkerFactory open_worker, int connections_per_server);
    // Stops the running items, keeping their partial files: they come back paused.
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // Adds files (queued at once) and returns their ids.
    std::vector<std::int64_t> enqueue(std::span<const QueueItem> files);
    // Adds a folder row with its files under it; returns the folder's id.
    std::int64_t enqueue_folder(const QueueItem& folder, std::span<const QueueItem> files);

    void start(std::span<const std::int64_t> ids);
    void pause(std::span<const std::int64_t> ids);
    void cancel(std::span<const std::int64_t> ids);
    void retry(std::span<const std::int64_t> ids);
    void clear_finished();
    void set_connections_per_server(int connections);

    // Every item now, in queue order (for a pane that opens after a restart).
    std::vector<QueueItem> items() const;
    // What changed since the last call.
    QueueChanges take_changes();
    // Items queued or running now.
    std::size_t active_count() const;
    // Connections the queue may use for `connection` now (lowered by a refusal).
    int connection_limit(const std::string& connection) const;

private:
    enum class Pending { none, pause, cancel };
    struct Entry {
        QueueItem item;
        Pending pending = Pending::none;
        bool claimed = false;   // a slot connects for it
        ItemRun* run = nullptr; // while running
        TransferWorker* worker = nullptr;
        std::int64_t bytes_at_start = 0;
        double started_at = 0;
    };
    struct Server {
        int limit = 0;    // connections allowed now
        int slots = 0;    // threads serving it
        int connecting = 0;
        int connected = 0;
    };
    struct Slot {
        std::thread thread;
        bool finished = false;
    };

    void serve(std::string connection, Slot* slot);
    Entry* next_for(const std::string& connection);
    void schedule_locked();
    void set_state_locked(Entry& entry, QueueState state, std::string reason);
    void remove_locked(std::int64_t id);
    std::vector<std::int64_t> file_ids_locked(std::span<const std::int64_t> ids) const;
    void changed_locked(std::int64_t id) { changed_.insert(id); }
    void reap_finished_slots_locked();

    TransferQueueStore& store_;
    WorkerFactory open_worker_;
    mutable std::mutex mutex_;
    std::condition_variable slot_done_;
    int connections_per_server_;
    bool closing_ = false;
    std::map<std::int64_t, Entry> entries_; // ids grow, so this is queue order
    std::map<std::string, Server> servers_;
    std::list<Slot> slots_;
    std::set<std::int64_t> changed_;
    // Per server, the id from which next_for() looks for a queued item: none before it is
    // one. Cleared whenever an item becomes queued again.
    std::map<std::string, std::int64_t> scan_from_;
    std::vector<std::int64_t> removed_;
};

// The setting transfers.connections made sound: 1 to 10, 3 when unset.
int clamp_connections_per_server(int connections);

} // namespace qvl::queue
