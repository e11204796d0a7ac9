#pragma once
// What the transfer queue runs its items with: one worker per connection to a server,
// used by one thread of the queue at a time, one item after another.

#include "jobs/queue/queue_item.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvl::queue {

// Given to a worker for the item it runs: where to report its bytes, and whether the
// user paused or cancelled it meanwhile.
class ItemRun {
public:
    explicit ItemRun(std::function<void(std::int64_t transferred, std::int64_t size)> report)
        : report_(std::move(report))
    {
    }
    void progress(std::int64_t transferred, std::int64_t size) { report_(transferred, size); }
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
    void request_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }

    // The source of the folder row the item belongs to, empty for a top row: a move
    // removes the source folders it empties up to this one, and no further.
    const std::string& folder_source() const noexcept { return folder_source_; }
    void set_folder_source(std::string source) { folder_source_ = std::move(source); }

private:
    std::function<void(std::int64_t, std::int64_t)> report_;
    std::string folder_source_;
    std::atomic<bool> stop_{false};
};

struct ItemOutcome {
    QueueState state = QueueState::done; // done, verified or failed
    std::string reason;                  // which check ran, or why it failed
    bool connection_lost = false;        // the worker's connection is gone: open a new one
};

class TransferWorker {
public:
    virtual ~TransferWorker() = default;
    // Runs `item` on this worker's connection, from its partial file where one of ours
    // is there; returns when it is done, failed, or stopped (run.stop_requested()).
    virtual ItemOutcome run(const QueueItem& item, ItemRun& run) = 0;
    // Removes what a cancelled item left (its partial file).
    virtual void discard(const QueueItem& item) = 0;
    // Cuts the network call in progress at once; called from another thread.
    virtual void abort() noexcept = 0;
};

struct WorkerFailure {
    std::string reason;
    // The server refused one more connection ("421", too many connections, a channel
    // refused): the queue goes on with those it has.
    bool refused_another_connection = false;
};

// Opens a worker for the saved connection named `connection` (on a queue thread).
using WorkerFactory = std::function<std::unique_ptr<TransferWorker>(const std::string& connection,
                                                                    WorkerFailure& failure)>;

} // namespace qvl::queue
