#include "jobs/queue/transfer_queue.h"

#include "core/platform/diagnostics.h"

#include <algorithm>
#include <chrono>

namespace qvl::queue {
namespace {

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The store is the queue's memory across restarts, not its working state: a write that
// fails (a full disk) is reported and the queue goes on with what it holds.
template <typename Write>
void persist(Write&& write) noexcept
{
    try {
        write();
    } catch (const std::exception& error) {
        print_diagnostic("Transfer queue could not be saved: ", error.what());
    }
}

} // namespace

int clamp_connections_per_server(int connections)
{
    return std::clamp(connections, 1, 10);
}

TransferQueue::TransferQueue(TransferQueueStore& store, WorkerFactory open_worker, int connections_per_server)
    : store_(store)
    , open_worker_(std::move(open_worker))
    , connections_per_server_(clamp_connections_per_server(connections_per_server))
{
    for (QueueItem& item : store_.items()) {
        const std::int64_t id = item.id;
        entries_[id].item = std::move(item);
    }
}

TransferQueue::~TransferQueue()
{
    std::unique_lock lock(mutex_);
    closing_ = true;
    for (auto& [id, entry] : entries_) {
        if (entry.run) {
            entry.pending = Pending::pause;
            entry.run->request_stop();
            entry.worker->abort();
        }
    }
    slot_done_.wait(lock, [this] {
        return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.finished; });
    });
    reap_finished_slots_locked();
}

std::vector<std::int64_t> TransferQueue::enqueue(std::span<const QueueItem> files)
{
    std::vector<QueueItem> items(files.begin(), files.end());
    for (QueueItem& item : items) {
        item.state = QueueState::queued;
        item.transferred = 0;
    }
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    try {
        ids = store_.add_all(items); // one transaction for the whole selection
    } catch (const std::exception& error) {
        print_diagnostic("Transfer queue could not be saved: ", error.what());
        return ids;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].id = ids[i];
        changed_locked(ids[i]);
        entries_[ids[i]].item = std::move(items[i]);
    }
    schedule_locked();
    return ids;
}

std::int64_t TransferQueue::enqueue_folder(const QueueItem& folder, std::span<const QueueItem> files)
{
    std::lock_guard lock(mutex_);
    std::vector<QueueItem> queued(files.begin(), files.end());
    for (QueueItem& file : queued) {
        file.state = QueueState::queued;
        file.transferred = 0;
    }
    std::int64_t folder_id = 0;
    try {
        folder_id = store_.add_folder(folder, queued);
    } catch (const std::exception& error) {
        print_diagnostic("Transfer queue could not be saved: ", error.what());
        return 0;
    }
    // The store gave the files the ids after the folder's, in order.
    for (const QueueItem& item : store_.items()) {
        if (item.id == folder_id || item.parent == folder_id) {
            entries_[item.id].item = item;
            changed_locked(item.id);
        }
    }
    schedule_locked();
    return folder_id;
}

std::vector<std::int64_t> TransferQueue::file_ids_locked(std::span<const std::int64_t> ids) const
{
    std::set<std::int64_t> wanted(ids.begin(), ids.end());
    std::vector<std::int64_t> files;
    for (const auto& [id, entry] : entries_) {
        if (entry.item.folder)
            continue;
        if (wanted.contains(id) || (entry.item.parent != 0 && wanted.contains(entry.item.parent)))
            files.push_back(id);
    }
    return files;
}

void TransferQueue::start(std::span<const std::int64_t> ids)
{
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : file_ids_locked(ids)) {
        Entry& entry = entries_.at(id);
        if (entry.item.state == QueueState::running && entry.pending == Pending::pause)
            entry.pending = Pending::none; // not stopped yet: it simply goes on
        else if (entry.item.state == QueueState::paused || entry.item.state == QueueState::failed)
            set_state_locked(entry, QueueState::queued, {});
    }
    schedule_locked();
}

void TransferQueue::retry(std::span<const std::int64_t> ids)
{
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : file_ids_locked(ids)) {
        Entry& entry = entries_.at(id);
        if (entry.item.state == QueueState::failed)
            set_state_locked(entry, QueueState::queued, {});
    }
    schedule_locked();
}

void TransferQueue::pause(std::span<const std::int64_t> ids)
{
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : file_ids_locked(ids)) {
        Entry& entry = entries_.at(id);
        if (entry.item.state == QueueState::queued) {
            set_state_locked(entry, QueueState::paused, {});
        } else if (entry.item.state == QueueState::running && entry.pending == Pending::none) {
            entry.pending = Pending::pause;
            entry.run->request_stop();
            entry.worker->abort();
        }
    }
}

void TransferQueue::cancel(std::span<const std::int64_t> ids)
{
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : file_ids_locked(ids)) {
        Entry& entry = entries_.at(id);
        if (entry.item.state == QueueState::running) {
            entry.pending = Pending::cancel;
            entry.run->request_stop();
            entry.worker->abort();
        } else if (entry.item.state == QueueState::done || entry.item.state == QueueState::verified
                   || entry.item.transferred == 0) {
            remove_locked(id); // nothing of ours left behind to remove
        } else {
            // A partial file is there: a worker removes it, then the item goes.
            entry.pending = Pending::cancel;
            set_state_locked(entry, QueueState::queued, {});
        }
    }
    schedule_locked();
}

void TransferQueue::clear_finished()
{
    std::lock_guard lock(mutex_);
    // One transaction in the store for all of them, not one per file.
    persist([&] { store_.clear_finished(); });
    std::set<std::int64_t> parents_with_files;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const QueueItem& item = it->second.item;
        if (!item.folder && (item.state == QueueState::done || item.state == QueueState::verified)) {
            removed_.push_back(it->first);
            it = entries_.erase(it);
            continue;
        }
        if (!item.folder && item.parent != 0)
            parents_with_files.insert(item.parent);
        ++it;
    }
    // Folder rows left without files go too, as the store's own clearing does.
    std::erase_if(entries_, [&](const auto& pair) {
        const bool empty_folder = pair.second.item.folder && !parents_with_files.contains(pair.first);
        if (empty_folder)
            removed_.push_back(pair.first);
        return empty_folder;
    });
}

void TransferQueue::set_connections_per_server(int connections)
{
    std::lock_guard lock(mutex_);
    connections_per_server_ = clamp_connections_per_server(connections);
    for (auto& [name, server] : servers_)
        server.limit = connections_per_server_;
    schedule_locked();
}

std::vector<QueueItem> TransferQueue::items() const
{
    std::lock_guard lock(mutex_);
    std::vector<QueueItem> all;
    all.reserve(entries_.size());
    for (const auto& [id, entry] : entries_)
        all.push_back(entry.item);
    return all;
}

QueueChanges TransferQueue::take_changes()
{
    std::lock_guard lock(mutex_);
    reap_finished_slots_locked();
    QueueChanges changes;
    const double now = now_seconds();
    for (const std::int64_t id : changed_) {
        const auto found = entries_.find(id);
        if (found == entries_.end())
            continue;
        const Entry& entry = found->second;
        ItemChange change{entry.item, 0};
        if (entry.item.state == QueueState::running && now > entry.started_at)
            change.bytes_per_second
                = static_cast<double>(entry.item.transferred - entry.bytes_at_start) / (now - entry.started_at);
        changes.changed.push_back(std::move(change));
    }
    changed_.clear();
    changes.removed = std::move(removed_);
    removed_.clear();
    return changes;
}

std::size_t TransferQueue::active_count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& pair) {
        const QueueState state = pair.second.item.state;
        return !pair.second.item.folder && (state == QueueState::queued || state == QueueState::running);
    }));
}

int TransferQueue::connection_limit(const std::string& connection) const
{
    std::lock_guard lock(mutex_);
    const auto found = servers_.find(connection);
    return found == servers_.end() ? connections_per_server_ : found->second.limit;
}

void TransferQueue::set_state_locked(Entry& entry, QueueState state, std::string reason)
{
    entry.item.state = state;
    if (state == QueueState::queued)
        scan_from_.clear(); // an earlier item is to be taken again
    entry.item.reason = std::move(reason);
    const QueueItem& item = entry.item;
    // "Running" is not written: on disk the item stays queued, which a restart brings
    // back paused just as it would a running one, so the write would buy nothing and
    // cost one commit per file.
    if (state != QueueState::running) {
        persist([&] {
            store_.record(item.id, item.state, item.reason, item.transferred, item.size);
        });
    }
    changed_locked(item.id);
}

void TransferQueue::remove_locked(std::int64_t id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    const std::int64_t parent = found->second.item.parent;
    entries_.erase(found);
    const std::int64_t ids[] = {id};
    persist([&] { store_.remove(ids); });
    removed_.push_back(id);
    // A folder row goes with its last file.
    if (parent != 0 && std::none_of(entries_.begin(), entries_.end(),
                                    [parent](const auto& pair) { return pair.second.item.parent == parent; }))
        remove_locked(parent);
}

TransferQueue::Entry* TransferQueue::next_for(const std::string& connection)
{
    // Items are taken in queue order, so the search goes on from where the last one for
    // this server was found, not from the first of thousands of finished items.
    std::int64_t& from = scan_from_[connection];
    for (auto it = entries_.lower_bound(from); it != entries_.end(); ++it) {
        Entry& entry = it->second;
        if (!entry.item.folder && entry.item.state == QueueState::queued && !entry.claimed && entry.run == nullptr
            && entry.item.connection == connection) {
            from = it->first;
            return &entry;
        }
    }
    from = entries_.empty() ? 0 : entries_.rbegin()->first + 1; // later items have larger ids
    return nullptr;
}

void TransferQueue::schedule_locked()
{
    if (closing_)
        return;
    reap_finished_slots_locked();
    std::map<std::string, int> waiting;
    for (const auto& [id, entry] : entries_) {
        if (!entry.item.folder && entry.item.state == QueueState::queued)
            ++waiting[entry.item.connection];
    }
    for (const auto& [connection, count] : waiting) {
        Server& server = servers_[connection];
        if (server.limit == 0)
            server.limit = connections_per_server_;
        int running = 0;
        for (const auto& [id, entry] : entries_)
            running += entry.item.connection == connection && entry.item.state == QueueState::running ? 1 : 0;
        // A slot takes items one after another; a new one is only worth opening for an
        // item no slot is free to take.
        int wanted = std::min(server.limit, running + count);
        while (server.slots < wanted) {
            ++server.slots;
            Slot& slot = slots_.emplace_back();
            slot.thread = std::thread(&TransferQueue::serve, this, connection, &slot);
        }
    }
}

void TransferQueue::reap_finished_slots_locked()
{
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->finished) {
            if (it->thread.joinable())
                it->thread.join(); // it has left serve(); the join is immediate
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
}

// One connection's thread: opens a worker, runs the server's queued items one after
// another, and ends when none is left (or the queue closes).
void TransferQueue::serve(std::string connection, Slot* slot)
{
    std::unique_ptr<TransferWorker> worker;
    std::unique_lock lock(mutex_);
    Server& server = servers_[connection];
    while (!closing_) {
        Entry* entry = next_for(connection);
        if (!entry || server.slots > server.limit)
            break;
        if (!worker) {
            // Claimed while connecting, so that no other slot opens a connection for it.
            const std::int64_t claimed = entry->item.id;
            entry->claimed = true;
            ++server.connecting;
            lock.unlock();
            WorkerFailure failure;
            std::unique_ptr<TransferWorker> opened;
            try {
                opened = open_worker_(connection, failure);
            } catch (const std::exception& error) {
                failure.reason = error.what();
            }
            lock.lock();
            --server.connecting;
            const auto found = entries_.find(claimed);
            if (found != entries_.end())
                found->second.claimed = false;
            scan_from_.clear();
            if (!opened) {
                if (server.connected + server.connecting > 0) {
                    // The server refused one more connection (or failed to open it):
                    // the connections that work, or may still, go on with the items. The
                    // last of several attempts that all fail decides below.
                    server.limit = std::max(1, server.connected + server.connecting);
                    break;
                }
                server.limit = connections_per_server_; // nothing known: all may work later
                // Nothing reaches the server: its queued items fail, to be retried.
                for (auto& [id, other] : entries_) {
                    if (other.item.folder || other.item.connection != connection || other.run)
                        continue;
                    if (other.pending == Pending::cancel && other.item.state == QueueState::queued)
                        other.pending = Pending::none; // its partial file stays; the item says why
                    if (other.item.state == QueueState::queued)
                        set_state_locked(other, QueueState::failed, failure.reason);
                }
                break;
            }
            worker = std::move(opened);
            ++server.connected;
            continue; // the item claimed may have been paused meanwhile: choose again
        }

        const std::int64_t id = entry->item.id;
        if (entry->pending == Pending::cancel) {
            // A stopped item's partial file, removed by a connection to its server.
            const QueueItem item = entry->item;
            entry->item.state = QueueState::running;
            lock.unlock();
            worker->discard(item);
            lock.lock();
            remove_locked(id);
            continue;
        }

        ItemRun run([this, id](std::int64_t transferred, std::int64_t size) {
            std::lock_guard progress_lock(mutex_);
            const auto found = entries_.find(id);
            if (found == entries_.end())
                return;
            found->second.item.transferred = transferred;
            found->second.item.size = size;
            changed_locked(id);
        });
        if (entry->item.parent != 0) {
            const auto parent = entries_.find(entry->item.parent);
            if (parent != entries_.end())
                run.set_folder_source(parent->second.item.source);
        }
        entry->run = &run;
        entry->worker = worker.get();
        entry->bytes_at_start = entry->item.transferred;
        entry->started_at = now_seconds();
        set_state_locked(*entry, QueueState::running, {});
        const QueueItem item = entry->item;
        lock.unlock();

        ItemOutcome outcome;
        try {
            outcome = worker->run(item, run);
        } catch (const std::exception& error) {
            outcome = {QueueState::failed, error.what(), true};
        }

        lock.lock();
        const auto found = entries_.find(id);
        if (found == entries_.end())
            continue;
        Entry& done = found->second;
        done.run = nullptr;
        done.worker = nullptr;
        if (done.pending == Pending::cancel) {
            if (!outcome.connection_lost) {
                lock.unlock();
                worker->discard(done.item);
                lock.lock();
                remove_locked(id);
            } else {
                // The next connection removes what it left.
                done.item.state = QueueState::queued;
                scan_from_.clear();
                changed_locked(id);
            }
        } else if (done.pending == Pending::pause) {
            done.pending = Pending::none;
            set_state_locked(done, QueueState::paused, {});
        } else if (run.stop_requested()) {
            set_state_locked(done, QueueState::queued, {}); // Start came before it stopped
        } else {
            set_state_locked(done, outcome.state, outcome.reason);
        }
        if (outcome.connection_lost) {
            lock.unlock();
            worker.reset();
            lock.lock();
            --server.connected;
        }
    }
    if (worker)
        --server.connected;
    --server.slots;
    lock.unlock();
    worker.reset(); // disconnects outside the lock
    lock.lock();
    slot->finished = true;
    slot_done_.notify_all();
}

} // namespace qvl::queue
