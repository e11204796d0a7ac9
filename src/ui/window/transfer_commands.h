#pragma once
// TransferCommands: Copy, Move, Search Files and Calculate Checksums, the long work
// that runs as jobs, from the active panel (into the other panel's folder for Copy
// and Move), and entries dropped on a panel. With a transfer queue, uploads and
// downloads become queue items (QueueRouting) instead of jobs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
struct ConnectionInfo;

namespace qvl::jobs {
class JobRunner;
}
namespace qvl::queue {
class TransferPlanJob;
}

namespace qvl::ui {

class Panel;
class PanelPair;
class TransferQueueHost;
class UserPrompts;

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

class TransferCommands {
public:
    // Boxes and job windows open over `window`; `set_status` writes the status line.
    TransferCommands(PanelPair& panels, std::function<UserPrompts&()> prompts, QPointer<QWidget> window,
                     std::function<void(const std::string&)> set_status);
    ~TransferCommands();
    TransferCommands(const TransferCommands&) = delete;
    TransferCommands& operator=(const TransferCommands&) = delete;

    // From now on, uploads and downloads between a local and a remote panel go into
    // `host`'s queue; without one (null) they run as jobs with a progress window.
    void set_queue_host(TransferQueueHost* host);

    void copy_selected();
    void move_selected();
    void search_files();
    void calculate_checksums();
    // Entries dropped on `target`: `sources` go into `folder`, from the panel `from`
    // (nullptr when they come from another program).
    void drop_into(Panel& target, const Panel* from, std::vector<std::string> sources, std::string folder, bool move);

private:
    void transfer_selected(bool move);
    void start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                        std::vector<std::string> sources, std::string folder, bool move);
    bool local_or_report(const QString& command);

    PanelPair& panels_;
    std::function<UserPrompts&()> prompts_;
    QPointer<QWidget> window_;
    std::function<void(const std::string&)> set_status_;
    QPointer<QueueRouting> routing_; // a child of the window, deleted here when it is still there
};

} // namespace qvl::ui
