#pragma once
// SyncDialog: Tools ▸ Synchronize Folders. The user picks a direction, a criterion,
// subfolders, name masks and whether files only on the target are deleted; "Compare"
// fills the preview with every action and its reason, each with a check box; only
// "Synchronize" runs the ticked ones: copies between a local folder and a server through
// the transfer queue, the rest as a job. The pair's state is kept for the next run.
#include "core/remote/connection_info.h"
#include "jobs/queue/queue_item.h"
#include "jobs/sync/compare_job.h"

#include <QDialog>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qvl::jobs {
class Job;
class JobRunner;
}

namespace qvl::ui {

class SyncDialog : public QDialog {
    Q_OBJECT
public:
    // Puts items into the transfer queue for the server they name.
    using Enqueue = std::function<void(const ConnectionInfo& server, std::vector<queue::QueueItem> items)>;

    // A server's folders are read over `connections_per_server` connections at once.
    SyncDialog(sync::SyncSide left, sync::SyncSide right, Enqueue enqueue, std::filesystem::path state_folder,
               int connections_per_server, QWidget* parent = nullptr);
    ~SyncDialog() override;

    // For tests and the window: the controls by what they do.
    void set_direction(sync::SyncDirection direction);
    void set_criterion(sync::SyncCriterion criterion);
    void set_delete_extras(bool on);
    void compare();
    void synchronize();
    bool busy() const { return runner_ != nullptr; }
    QTreeWidget* preview() const { return preview_; }
    QString status_text() const;

Q_SIGNALS:
    // A comparison or a run has ended (the status line says how).
    void work_finished();

private:
    void poll();
    void compare_finished();
    void run_finished();
    void show_plan();
    void set_busy(bool busy);
    std::vector<sync::SyncAction> ticked_actions();

    sync::SyncSide left_;
    sync::SyncSide right_;
    Enqueue enqueue_;
    std::filesystem::path state_file_;
    int connections_per_server_;

    QButtonGroup* direction_ = nullptr;
    QComboBox* criterion_ = nullptr;
    QCheckBox* subfolders_ = nullptr;
    QLineEdit* include_ = nullptr;
    QLineEdit* exclude_ = nullptr;
    QCheckBox* delete_extras_ = nullptr;
    QCheckBox* probe_clock_ = nullptr;
    QTreeWidget* preview_ = nullptr;
    QLabel* notes_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* synchronize_ = nullptr;

    std::shared_ptr<jobs::Job> job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    std::optional<sync::CompareResult> result_; // the comparison the preview shows
    std::size_t queued_ = 0;
    QTimer poll_;
};

} // namespace qvl::ui
