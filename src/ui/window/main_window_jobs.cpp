// Copy, Move, Search Files and Calculate Checksums: long work that runs as jobs, from
// the active panel (into the other panel's folder for Copy and Move).
#include "ui/window/main_window.h"

#include "ui/panel/panel_frame.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/search_dialog.h"

#include <QMainWindow>

using qvl::ui::Panel;

void QVLMainWindow::copy_selected()
{
    transfer_selected(false);
}

void QVLMainWindow::move_selected()
{
    transfer_selected(true);
}

void QVLMainWindow::transfer_selected(bool move)
{
    Panel& source = active_panel();
    Panel& target = other_panel();
    std::vector<std::string> sources = source.selected_paths();
    if (sources.empty()) {
        prompts_->warning(root, QStringLiteral("No Selection"),
                          move ? QStringLiteral("Please select files to move")
                               : QStringLiteral("Please select files to copy"));
        return;
    }
    if (target.listed_path().empty()) {
        status_text.set("Wait until the remote folder is listed");
        return;
    }
    start_transfer(source.source().server(), target.source().server(), std::move(sources), target.listed_path(),
                   move);
}

void QVLMainWindow::drop_into(Panel& target, const Panel* from, std::vector<std::string> sources,
                              std::string folder, bool move)
{
    activate(target);
    if (from == &target && folder == target.listed_path())
        return; // dropped back where it came from
    const ConnectionInfo* from_server = from ? from->source().server() : nullptr;
    start_transfer(from_server, target.source().server(), std::move(sources), std::move(folder), move);
}

void QVLMainWindow::start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                                   std::vector<std::string> sources, std::string folder, bool move)
{
    // Both panels list their folders again when the job has ended; then the status
    // line says what the job did.
    QPointer<Panel> left_side(left_panel_.get());
    QPointer<Panel> right_side(right_panel_.get());
    auto list_again = [this, left_side, right_side, move](const qvl::jobs::Job& job) {
        auto remaining = std::make_shared<int>(0);
        const std::string done_text = qvl::ui::copy_status_text(job, move);
        for (const QPointer<Panel>& panel : {left_side, right_side}) {
            if (!panel)
                continue;
            ++*remaining;
            panel->list_then(panel->path.get(),
                             [this, remaining, done_text] {
                                 if (--*remaining == 0)
                                     status_text.set(done_text);
                             });
        }
        if (*remaining == 0)
            status_text.set(done_text);
    };
    if (from_server && to_server) {
        prompts_->warning(root, move ? QStringLiteral("Move") : QStringLiteral("Copy"),
                          QStringLiteral("Both panels show a server: copy between servers through a local folder."));
        return;
    }
    if (from_server || to_server) {
        // One side is the server: an upload to it or a download from it.
        const bool upload = to_server != nullptr;
        qvl::ui::run_transfer_job(root, upload ? *to_server : *from_server, upload, std::move(sources),
                                  std::move(folder), move, list_again);
        return;
    }
    qvl::ui::run_copy_job(root, std::move(sources), std::move(folder), move, list_again);
}

bool QVLMainWindow::local_or_report(const QString& command)
{
    if (!active_panel_->source().server())
        return true;
    prompts_->info(root, command,
                   command + QStringLiteral(" works on local folders: make a panel with a local folder active."));
    return false;
}

void QVLMainWindow::search_files()
{
    if (!local_or_report(QStringLiteral("Search Files")))
        return;
    const std::string& start = active_panel_->listed_path();
    qvl::ui::SearchDialog* dialog = qvl::ui::open_search_dialog(root, start.empty() ? std::string(".") : start);
    QPointer<Panel> panel(active_panel_);
    QObject::connect(dialog, &qvl::ui::SearchDialog::result_activated, root,
                     [this, panel](const QByteArray& folder, const QByteArray& name) {
                         // The panel searched from shows the result, unless it went to a server meanwhile.
                         Panel& shown = panel && !panel->source().server() ? *panel : *left_panel_;
                         shown.path.set(folder.toStdString());
                         shown.list_then(folder.toStdString(), [&shown, name] { shown.select_name(name.toStdString()); });
                         root->activateWindow();
                     });
}

void QVLMainWindow::calculate_checksums()
{
    if (!local_or_report(QStringLiteral("Calculate Checksums")))
        return;
    std::vector<std::string> sources = active_panel_->selected_paths();
    if (sources.empty()) {
        prompts_->warning(root, QStringLiteral("No Selection"),
                          QStringLiteral("Please select files to calculate checksums for"));
        return;
    }
    qvl::ui::open_checksum_dialog(root, active_panel_->listed_path(), std::move(sources));
}
