#pragma once
// QueueRouting: how uploads and downloads between a local and a remote panel reach the
// window's transfer queue.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
struct ConnectionInfo;

namespace qvl::ui {

class TransferQueueHost;

// Puts uploads and downloads into the window's transfer queue: remembers the panel's
// connection in the queue, walks the selection on a worker thread (the status line
// counts the entries while that takes long) and queues what the walk found. A child of
// the window, named "queue_routing".
class QueueRouting : public QObject {
    Q_OBJECT
public:
    QueueRouting(std::function<void(const std::string&)> set_status, QWidget* window);
    // Stops the walks in progress; nothing of theirs is queued.
    ~QueueRouting() override;

    void set_host(TransferQueueHost* host);
    TransferQueueHost* host() const;
    // `server` is the remote panel's connection (with its password); `sources` go into
    // the folder `destination`, local for a download, remote for an upload.
    void queue(const ConnectionInfo& server, bool upload, std::vector<std::string> sources, std::string destination,
               bool move);
    // Walks still in progress.
    std::size_t walks_in_progress() const { return walks_.size(); }

private:
    struct Walk;
    void poll();
    void finish(Walk& walk);

    std::function<void(const std::string&)> set_status_;
    QPointer<TransferQueueHost> host_;
    std::vector<std::unique_ptr<Walk>> walks_;
    QTimer poll_;
};

} // namespace qvl::ui
