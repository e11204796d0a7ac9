#pragma once
// TransferCommands: Copy, Move, Search Files and Calculate Checksums, the long work
// that runs as jobs, from the active panel (into the other panel's folder for Copy
// and Move), and entries dropped on a panel. With a transfer queue, uploads and
// downloads become queue items (QueueRouting) instead of jobs.

#include <QPointer>
#include <QString>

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
class QueueRouting;
class TransferQueueHost;
class UserPrompts;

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
    // File ▸ Pack: the active panel's selection packed into the other panel's folder.
    void pack_selected();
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
