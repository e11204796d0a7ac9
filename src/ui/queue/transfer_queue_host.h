#pragma once
// TransferQueueHost: the window's one transfer queue. It owns the queue file, the queue
// and the rows of the Transfers pane, brings the queue's changes to the rows on the GUI
// thread, and keeps in memory the connections (with their passwords) that items were
// queued for, so the queue's own sessions log in as the panel did.

#include "core/remote/connection_info.h"
#include "jobs/queue/queue_item.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/queue/transfer_queue_store.h"
#include "ui/queue/transfer_queue_model.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qvl::ui {

class TransferQueueHost : public QObject {
    Q_OBJECT
public:
    // Makes a worker for a connection the host knows (remember_connection), or finds by
    // its saved name; set by the window (credentials and questions live above this layer).
    using ConnectionWorkerFactory = std::function<std::unique_ptr<queue::TransferWorker>(
        const std::optional<ConnectionInfo>& remembered, const std::string& connection, queue::WorkerFailure& failure)>;

    // Opens the queue file at `queue_path` (default_queue_path() in the program).
    TransferQueueHost(std::string queue_path, ConnectionWorkerFactory open_worker, int connections_per_server,
                      QObject* parent = nullptr);
    ~TransferQueueHost() override;

    // Keeps `connection` (with its password) in memory for the items queued for it,
    // under connection_key(connection).
    void remember_connection(const ConnectionInfo& connection);
    // The name an item stores for `connection`: its saved name, else "user@host:port".
    static std::string connection_key(const ConnectionInfo& connection);

    std::vector<std::int64_t> enqueue(std::span<const queue::QueueItem> files);
    std::int64_t enqueue_folder(const queue::QueueItem& folder, std::span<const queue::QueueItem> files);

    // Replaces the factory (tests run local workers); items opening a connection now use
    // the new one.
    void set_worker_factory(ConnectionWorkerFactory open_worker);

    // The pane's commands on files (a folder row's id stands for its files); the rows
    // show the result at once.
    void start(std::span<const std::int64_t> ids);
    void pause(std::span<const std::int64_t> ids);
    void cancel(std::span<const std::int64_t> ids);
    void retry(std::span<const std::int64_t> ids);
    void clear_finished();
    void set_connections_per_server(int connections);

    // Unfinished items the queue file held when it was opened (they are paused now).
    std::size_t unfinished_at_open() const { return store_->unfinished_at_open(); }
    // Items queued or running now.
    std::size_t active_count() const { return queue_->active_count(); }
    // Before quitting: the items queued or running are paused, so that they come back
    // paused with their partial files.
    void keep_for_next_time();
    // Before quitting: cancels the items queued or running and waits, up to `deadline`,
    // for the workers to remove their partial files. False when some are still there
    // (they come back paused).
    bool cancel_active(std::chrono::milliseconds deadline);

    // Brings the queue's changes to the rows now rather than at the next poll.
    void take_changes();

    queue::TransferQueue& queue() { return *queue_; }
    TransferQueueModel& model() { return model_; }
    const queue::TransferQueueStore& store() const { return *store_; }

Q_SIGNALS:
    // Items were added (the window shows the pane).
    void itemsQueued();
    // The user started or retried items: what their connections were refused (a
    // password not given) may be asked again.
    void itemsRestarted();
    // Files arrived in, or were moved out of, the folder `folder` of the server that
    // items name `connection` (connection_key()); sent once per folder per poll.
    void serverFolderChanged(const std::string& connection, const std::string& folder);

private:
    std::vector<std::int64_t> active_file_ids() const;
    static bool arrived(const queue::QueueItem& item);
    static void note_server_folders(const queue::QueueItem& item,
                                    std::set<std::pair<std::string, std::string>>& folders);

    std::unique_ptr<queue::TransferQueueStore> store_;
    std::map<std::string, ConnectionInfo> connections_; // guarded by connections_mutex_
    std::unique_ptr<std::mutex> connections_mutex_;
    ConnectionWorkerFactory open_worker_; // guarded by connections_mutex_
    std::unique_ptr<queue::TransferQueue> queue_;
    TransferQueueModel model_;
    QTimer poll_;
};

} // namespace qvl::ui
