// Compare Folders and Synchronize Folders on the two panels' folders.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/sync/sync_state.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/sync/folder_compare.h"
#include "ui/sync/sync_dialog.h"
#include "ui/sync/sync_sides.h"
#include "ui/window/panel_pair.h"

#include <QMainWindow>

namespace qvl::ui {

// Starts a comparison of the two panels' folders, or opens a dialog that synchronizes them and
// passes its transfers to the queue. The comparer is created once and reused, while the dialog
// deletes itself on closing and is limited to one at a time.
FolderCompare* QVLMainWindow::folder_compare() const
{
    return folder_compare_;
}

SyncDialog* QVLMainWindow::sync_dialog() const
{
    return sync_dialog_;
}

void QVLMainWindow::compare_folders()
{
    if (!folder_compare_)
        folder_compare_ = new FolderCompare(panels_->left(), panels_->right(),
                                            [this](const std::string& text) { status_text.set(text); }, root);
    folder_compare_->start();
}

void QVLMainWindow::synchronize_folders()
{
    // A second request brings the open dialog to the front instead of starting another on the same
    // folders.
    if (sync_dialog_) {
        sync_dialog_->raise();
        sync_dialog_->activateWindow();
        return;
    }
    const auto enqueue = [this](const ConnectionInfo& server, std::vector<queue::QueueItem> items) {
        TransferQueueHost* host = transfer_queue_host();
        // The host is told about the server before it receives the items that need it.
        host->remember_connection(server);
        host->enqueue(items);
    };
    sync_dialog_ = new SyncDialog(sync_side_of(panels_->left()), sync_side_of(panels_->right()), enqueue,
                                  sync::default_sync_state_folder(),
                                  queue::clamp_connections_per_server(transfer_connections(*config)), root);
    sync_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    // What a run changed shows in the panels.
    QObject::connect(sync_dialog_, &SyncDialog::work_finished, root, [this] {
        // The test depends on the wording of the dialog's status text: if that no longer begins
        // with "Synchronized", the panels are not refreshed after a run.
        if (sync_dialog_ && sync_dialog_->status_text().startsWith(QStringLiteral("Synchronized"))) {
            refresh_left_panel();
            refresh_right_panel();
        }
    });
    sync_dialog_->show();
}

} // namespace qvl::ui
