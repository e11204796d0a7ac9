// The transfer queue in the window: its owner, the Transfers pane, the status line at
// start and what Quit does with transfers not finished.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/queue/transfer_queue_store.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/queue/transfers_pane.h"
#include "ui/panel/panel.h"
#include "ui/window/panel_pair.h"
#include "ui/remote/queue_worker_factory.h"
#include "ui/window/transfer_commands.h"
#include "ui/window/window_actions.h"

#include <QDockWidget>
#include <QMainWindow>

#include <chrono>
#include <utility>

namespace qvl::ui {
namespace {

// How long Quit waits for cancelled transfers to remove their partial files; those
// still there afterwards come back paused.
constexpr std::chrono::seconds cancel_on_quit_deadline{5};

QString unfinished_at_start_text(std::size_t count)
{
    if (count == 1)
        return QStringLiteral("1 unfinished transfer is paused: Start in Transfers resumes it");
    return QStringLiteral("%1 unfinished transfers are paused: Start in Transfers resumes them").arg(count);
}

} // namespace

void QVLMainWindow::start_transfer_queue()
{
    if (queue_host_)
        return;
    queue_workers_ = std::make_unique<QueueWorkerFactory>(
        config->connections_file, [this]() -> UserPrompts& { return *prompts_; }, root.data());
    queue_host_ = std::make_unique<TransferQueueHost>(queue::default_queue_path(), queue_workers_->factory(),
                                                      queue::clamp_connections_per_server(transfer_connections(*config)));

    // Uploads and downloads between a local and a remote panel go into the queue.
    transfers_->set_queue_host(queue_host_.get());

    transfers_dock_ = new QDockWidget(QStringLiteral("Transfers"), root);
    transfers_dock_->setObjectName(QStringLiteral("transfers_dock"));
    transfers_dock_->setWidget(new TransfersPane(*queue_host_, transfers_dock_));
    root->addDockWidget(Qt::BottomDockWidgetArea, transfers_dock_);
    transfers_dock_->hide();
    // Closed with its own button, the pane unticks Tools > Transfers.
    QObject::connect(transfers_dock_, &QDockWidget::visibilityChanged, root,
                     [this] { actions_->update_checked_entries(); });
    QObject::connect(queue_host_.get(), &TransferQueueHost::itemsQueued, root, [this] { show_transfers(true); });
    // A remote panel showing a folder that uploads went into is listed again, at most
    // once a second while they go on.
    refresh_after_transfers_.setSingleShot(true);
    refresh_after_transfers_.setInterval(1000);
    QObject::connect(queue_host_.get(), &TransferQueueHost::serverFolderChanged, root,
                     [this](const std::string& connection, const std::string& folder) {
                         folders_changed_by_transfers_.emplace(connection, folder);
                         if (!refresh_after_transfers_.isActive())
                             refresh_after_transfers_.start();
                     });
    QObject::connect(&refresh_after_transfers_, &QTimer::timeout, root, [this] { refresh_transferred_folders(); });
    QObject::connect(queue_host_.get(), &TransferQueueHost::itemsRestarted, root,
                     [this] { queue_workers_->forget_refusals(); });

    if (const std::size_t unfinished = queue_host_->unfinished_at_open(); unfinished > 0) {
        show_transfers(true);
        status_text.set(unfinished_at_start_text(unfinished).toStdString());
    }
}

void QVLMainWindow::refresh_transferred_folders()
{
    const auto changed = std::exchange(folders_changed_by_transfers_, {});
    for (Panel* panel : {&panels_->left(), &panels_->right()}) {
        const ConnectionInfo* server = panel->source().server();
        if (server && changed.count({TransferQueueHost::connection_key(*server), panel->listed_path()}))
            panel->refresh();
    }
}

TransferQueueHost* QVLMainWindow::transfer_queue_host()
{
    start_transfer_queue();
    return queue_host_.get();
}

QDockWidget* QVLMainWindow::transfers_dock() const
{
    return transfers_dock_;
}

bool QVLMainWindow::transfers_shown() const
{
    // Hidden by the user or not yet made; a window not on the screen yet still counts
    // the pane it will show.
    return transfers_dock_ && !transfers_dock_->isHidden();
}

void QVLMainWindow::show_transfers(bool shown)
{
    start_transfer_queue();
    transfers_dock_->setVisible(shown);
    if (shown)
        transfers_dock_->raise();
    actions_->update_checked_entries();
}

void QVLMainWindow::toggle_transfers()
{
    show_transfers(!transfers_shown());
}

std::optional<QVLMainWindow::TransfersOnQuit> QVLMainWindow::ask_transfers_on_quit()
{
    const std::size_t active = queue_host_ ? queue_host_->active_count() : 0;
    if (active == 0)
        return TransfersOnQuit::none;
    const QString text = active == 1 ? QStringLiteral("1 transfer is not finished.")
                                     : QStringLiteral("%1 transfers are not finished.").arg(active);
    const std::optional<int> answer = prompts_->choice(
        root, QStringLiteral("Quit"), text,
        {QStringLiteral("Keep for Next Time"), QStringLiteral("Cancel Transfers"), QStringLiteral("Cancel")}, 0);
    if (answer == 0)
        return TransfersOnQuit::keep;
    if (answer == 1)
        return TransfersOnQuit::cancel;
    return std::nullopt;
}

void QVLMainWindow::end_transfers(TransfersOnQuit choice)
{
    if (!queue_host_)
        return;
    if (choice == TransfersOnQuit::keep)
        queue_host_->keep_for_next_time();
    else if (choice == TransfersOnQuit::cancel)
        queue_host_->cancel_active(cancel_on_quit_deadline);
}

void QVLMainWindow::close_transfer_queue()
{
    if (!queue_host_)
        return;
    // Questions waiting on the queue's threads are answered no, so that closing the
    // queue, which waits for its threads, cannot wait for this thread.
    queue_workers_->close();
    transfers_->set_queue_host(nullptr);
    delete transfers_dock_.data(); // the pane uses the host
    queue_host_.reset();
    queue_workers_.reset();
}

} // namespace qvl::ui
