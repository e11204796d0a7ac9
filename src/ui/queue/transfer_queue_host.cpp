#include "ui/queue/transfer_queue_host.h"

#include <mutex>

namespace qvl::ui {

TransferQueueHost::TransferQueueHost(std::string queue_path, ConnectionWorkerFactory open_worker,
                                     int connections_per_server, QObject* parent)
    : QObject(parent)
    , store_(std::make_unique<queue::TransferQueueStore>(std::move(queue_path)))
    , connections_mutex_(std::make_unique<std::mutex>())
    , open_worker_(std::move(open_worker))
{
    queue_ = std::make_unique<queue::TransferQueue>(
        *store_,
        [this](const std::string& connection, queue::WorkerFailure& failure) {
            std::optional<ConnectionInfo> remembered;
            {
                std::lock_guard lock(*connections_mutex_);
                if (const auto it = connections_.find(connection); it != connections_.end())
                    remembered = it->second;
            }
            return open_worker_(remembered, connection, failure);
        },
        connections_per_server);
    const std::vector<queue::QueueItem> items = queue_->items();
    model_.add(items);
    poll_.setInterval(200);
    connect(&poll_, &QTimer::timeout, this, &TransferQueueHost::take_changes);
    poll_.start();
}

TransferQueueHost::~TransferQueueHost()
{
    queue_.reset(); // its threads use the factory, which uses this object
}

void TransferQueueHost::remember_connection(const ConnectionInfo& connection)
{
    std::lock_guard lock(*connections_mutex_);
    connections_[connection_key(connection)] = connection;
}

std::string TransferQueueHost::connection_key(const ConnectionInfo& connection)
{
    if (connection.name && !connection.name->empty())
        return *connection.name;
    std::string key = connection.username.value_or("") + "@" + connection.host.value_or("");
    if (connection.port)
        key += ":" + std::to_string(*connection.port);
    return key;
}

std::vector<std::int64_t> TransferQueueHost::enqueue(std::span<const queue::QueueItem> files)
{
    std::vector<std::int64_t> ids = queue_->enqueue(files);
    take_changes();
    Q_EMIT itemsQueued();
    return ids;
}

std::int64_t TransferQueueHost::enqueue_folder(const queue::QueueItem& folder, std::span<const queue::QueueItem> files)
{
    const std::int64_t id = queue_->enqueue_folder(folder, files);
    take_changes();
    Q_EMIT itemsQueued();
    return id;
}

void TransferQueueHost::take_changes()
{
    queue::QueueChanges changes = queue_->take_changes();
    if (!changes.removed.empty())
        model_.remove(changes.removed);
    for (const queue::ItemChange& change : changes.changed) {
        if (model_.item(change.item.id)) {
            model_.update(change.item);
            model_.set_speed(change.item.id, change.bytes_per_second);
        } else {
            model_.add(std::span(&change.item, 1));
        }
    }
}

} // namespace qvl::ui
