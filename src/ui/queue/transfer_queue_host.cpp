#include "ui/queue/transfer_queue_host.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <mutex>
#include <thread>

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
            ConnectionWorkerFactory open_worker;
            {
                std::lock_guard lock(*connections_mutex_);
                if (const auto it = connections_.find(connection); it != connections_.end())
                    remembered = it->second;
                open_worker = open_worker_;
            }
            if (!open_worker) {
                failure.reason = "no way to connect";
                return std::unique_ptr<queue::TransferWorker>();
            }
            return open_worker(remembered, connection, failure);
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
    if (connection.port) {
        key += ':';
        key += std::to_string(*connection.port);
    }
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

void TransferQueueHost::set_worker_factory(ConnectionWorkerFactory open_worker)
{
    std::lock_guard lock(*connections_mutex_);
    open_worker_ = std::move(open_worker);
}

void TransferQueueHost::start(std::span<const std::int64_t> ids)
{
    Q_EMIT itemsRestarted(); // before the items can reach a connection
    queue_->start(ids);
    take_changes();
}

void TransferQueueHost::pause(std::span<const std::int64_t> ids)
{
    queue_->pause(ids);
    take_changes();
}

void TransferQueueHost::cancel(std::span<const std::int64_t> ids)
{
    queue_->cancel(ids);
    take_changes();
}

void TransferQueueHost::retry(std::span<const std::int64_t> ids)
{
    Q_EMIT itemsRestarted();
    queue_->retry(ids);
    take_changes();
}

void TransferQueueHost::clear_finished()
{
    queue_->clear_finished();
    take_changes();
}

void TransferQueueHost::set_connections_per_server(int connections)
{
    queue_->set_connections_per_server(connections);
}

std::vector<std::int64_t> TransferQueueHost::active_file_ids() const
{
    std::vector<std::int64_t> ids;
    for (const queue::QueueItem& item : queue_->items())
        if (!item.folder && (item.state == queue::QueueState::queued || item.state == queue::QueueState::running))
            ids.push_back(item.id);
    return ids;
}

void TransferQueueHost::keep_for_next_time()
{
    const std::vector<std::int64_t> ids = active_file_ids();
    queue_->pause(ids);
    take_changes();
}

bool TransferQueueHost::cancel_active(std::chrono::milliseconds deadline)
{
    const std::vector<std::int64_t> ids = active_file_ids();
    queue_->cancel(ids);
    // A cancelled item leaves the queue once its partial file is removed, which a worker
    // does; closing the queue before then would keep the item paused instead.
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto any_left = [&] {
        const std::vector<queue::QueueItem> items = queue_->items();
        return std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
            return std::any_of(items.begin(), items.end(), [id](const queue::QueueItem& item) { return item.id == id; });
        });
    };
    bool left = any_left();
    while (left && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = any_left();
    }
    take_changes();
    return !left;
}

void TransferQueueHost::take_changes()
{
    queue::QueueChanges changes = queue_->take_changes();
    if (!changes.removed.empty())
        model_.remove(changes.removed);
    std::set<std::pair<std::string, std::string>> changed_folders;
    for (const queue::ItemChange& change : changes.changed) {
        if (const queue::QueueItem* before = model_.item(change.item.id)) {
            if (arrived(change.item) && !arrived(*before))
                note_server_folders(change.item, changed_folders);
            model_.update(change.item);
            model_.set_speed(change.item.id, change.bytes_per_second);
        } else {
            model_.add(std::span(&change.item, 1));
        }
    }
    for (const auto& [connection, folder] : changed_folders)
        Q_EMIT serverFolderChanged(connection, folder);
}

bool TransferQueueHost::arrived(const queue::QueueItem& item)
{
    return !item.folder && (item.state == queue::QueueState::done || item.state == queue::QueueState::verified);
}

void TransferQueueHost::note_server_folders(const queue::QueueItem& item,
                                            std::set<std::pair<std::string, std::string>>& folders)
{
    // An upload adds to the server's folder; a moved download takes from it. The local
    // side's panels follow their folders by themselves.
    if (item.direction == queue::TransferDirection::upload)
        folders.emplace(item.connection, platform::folder_of(item.destination));
    else if (item.move)
        folders.emplace(item.connection, platform::folder_of(item.source));
}

} // namespace qvl::ui
