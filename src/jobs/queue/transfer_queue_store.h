#pragma once
// TransferQueueStore: the transfer queue kept on disk, one SQLite file (normally
// ~/.qvl/queue.sqlite) in WAL mode, each change its own transaction, so a program killed
// at any moment leaves every item it had recorded. It holds paths, sizes, states and the
// saved connection's name, never a password.
//
// Calls throw SqliteError when the file cannot be written (a full disk); the queue's
// owner reports that and goes on with the items it has in memory.

#include "jobs/queue/queue_item.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qvl::queue {

class TransferQueueStore {
public:
    // Opens the queue at `path`, creating it (mode 0600) when missing. A file that is not
    // a queue this program can read (damaged, or from another program) is set aside as
    // "{path}.damaged" with one line on standard output, and an empty queue starts.
    // Items that were queued or running are paused: after a restart nothing runs until
    // the user says so.
    explicit TransferQueueStore(std::string path);
    ~TransferQueueStore();
    TransferQueueStore(const TransferQueueStore&) = delete;
    TransferQueueStore& operator=(const TransferQueueStore&) = delete;

    const std::string& path() const { return path_; }
    // How many unfinished items the queue held when it was opened.
    std::size_t unfinished_at_open() const { return unfinished_at_open_; }
    // Whether opening set a damaged file aside.
    bool set_aside_damaged_file() const { return set_aside_; }

    // Adds `item` (its id is ignored) and returns the id it got.
    std::int64_t add(const QueueItem& item);
    // Adds items in one transaction; their ids in the same order.
    std::vector<std::int64_t> add_all(std::span<const QueueItem> items);
    // Adds a folder row and its files under it in one transaction; returns the folder's id.
    std::int64_t add_folder(const QueueItem& folder, std::span<const QueueItem> files);

    void set_state(std::int64_t id, QueueState state, std::string_view reason = {});
    void set_progress(std::int64_t id, std::int64_t transferred, std::int64_t size);
    // A state change with the bytes done by then, in one statement (one transaction).
    void record(std::int64_t id, QueueState state, std::string_view reason, std::int64_t transferred,
                std::int64_t size);
    // Removes the items and the files under those that are folder rows.
    void remove(std::span<const std::int64_t> ids);
    // Removes the finished items (done, verified) and the folder rows left without files.
    void clear_finished();

    std::vector<QueueItem> items() const; // in the order they were queued
    std::optional<QueueItem> item(std::int64_t id) const;

private:
    void open_or_start_again();
    void prepare_schema();

    std::string path_;
    struct Database;
    std::unique_ptr<Database> database_;
    std::size_t unfinished_at_open_ = 0;
    bool set_aside_ = false;
};

// $HOME/.qvl/queue.sqlite; empty when there is no home folder.
std::string default_queue_path();

} // namespace qvl::queue
