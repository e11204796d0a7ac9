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

#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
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

    queue::TransferQueue& queue() { return *queue_; }
    TransferQueueModel& model() { return model_; }
    const queue::TransferQueueStore& store() const { return *store_; }

Q_SIGNALS:
    // Items were added (the window shows the pane).
    void itemsQueued();

private:
    void take_changes();

    std::unique_ptr<queue::TransferQueueStore> store_;
    std::map<std::string, ConnectionInfo> connections_; // guarded by connections_mutex_
    std::unique_ptr<std::mutex> connections_mutex_;
    ConnectionWorkerFactory open_worker_;
    std::unique_ptr<queue::TransferQueue> queue_;
    TransferQueueModel model_;
    QTimer poll_;
};

} // namespace qvl::ui
