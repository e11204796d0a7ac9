// Copy, Move, Search Files and Calculate Checksums: long work that runs as jobs.
#include "ui/main_window.h"

#include "ui/file_list_model.h"
#include "ui/file_panel.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/search_dialog.h"
#include "ui/path_text.h"
#include "ui/remote_browser.h"

#include <QMainWindow>
#include <QTreeView>

// Joins the names to the folder last listed, not to the text in the path field, which may have
// been edited since. An empty result means that nothing is selected.
std::vector<std::string> QVLMainWindow::selected_paths(const QTreeView* tree) const
{
    std::vector<std::string> paths;
    for (const std::string& name : panel_of(tree)->selected_names())
        paths.push_back(qvl::ui::join_path(listed_path(tree), name));
    return paths;
}

void QVLMainWindow::copy_selected()
{
    transfer_selected(false);
}

void QVLMainWindow::move_selected()
{
    transfer_selected(true);
}

// Copies or moves from the active panel to the other one. If the right panel shows a server, the
// work becomes an upload or a download; otherwise it is a local copy job.
void QVLMainWindow::transfer_selected(bool move)
{
    QTreeView* source = active_tree();
    QTreeView* target = source == left_tree ? right_tree : left_tree;
    std::vector<std::string> sources = selected_paths(source);
    if (sources.empty()) {
        prompts_->warning(root, QStringLiteral("No Selection"),
                          move ? QStringLiteral("Please select files to move")
                               : QStringLiteral("Please select files to copy"));
        return;
    }
    // An empty listed path means the server's folder is not known yet, so there would be no remote
    // folder to upload into. This is checked in both directions.
    if (right_remote() && listed_path(right_tree).empty()) {
        status_text.set("Wait until the remote folder is listed");
        return;
    }
    // The job can end after the window has closed. The QPointer turns null when the window is
    // destroyed, and the callback then returns before it touches `this`.
    QPointer<QMainWindow> owner = root;
    auto list_again = [this, owner] {
        if (!owner)
            return;
        // Both sides are listed again, since a move changes the source folder as well as the
        // target.
        refresh_left_panel();
        refresh_right_panel();
    };
    if (RemoteBrowser* remote = right_remote()) {
        // One side is the server: an upload from the left panel, a download from the right.
        const bool upload = target == right_tree;
        qvl::ui::run_transfer_job(root, remote->info(), upload, std::move(sources), listed_path(target), move,
                                  list_again);
        return;
    }
    qvl::ui::run_copy_job(root, std::move(sources), listed_path(target), move, list_again);
}

QTreeView* QVLMainWindow::local_active_tree() const
{
    // Search and checksums read local files: a panel on a server leaves them to the left one.
    return active_tree() == right_tree && right_remote() ? left_tree : active_tree();
}

void QVLMainWindow::search_files()
{
    // Before a first listing the path is empty, and the search then starts in the current
    // directory.
    const std::string& start = listed_path(local_active_tree());
    qvl::ui::SearchDialog* dialog = qvl::ui::open_search_dialog(root, start.empty() ? std::string(".") : start);
    QObject::connect(dialog, &qvl::ui::SearchDialog::result_activated, root,
                     [this](const QByteArray& folder, const QByteArray& name) {
                         // Results open in the left panel whichever panel was active, because the
                         // right one may be showing a server. The refresh must come before
                         // select_row(), which looks only through the rows the model already
                         // holds.
                         left_path.set(folder.toStdString());
                         refresh_left_panel();
                         select_row(left_tree, name.toStdString());
                         root->activateWindow();
                     });
}

void QVLMainWindow::calculate_checksums()
{
    QTreeView* tree = local_active_tree();
    std::vector<std::string> sources = selected_paths(tree);
    if (sources.empty()) {
        prompts_->warning(root, QStringLiteral("No Selection"),
                          QStringLiteral("Please select files to calculate checksums for"));
        return;
    }
    qvl::ui::open_checksum_dialog(root, listed_path(tree), std::move(sources));
}

// Selects the first row with exactly this name. If there is none, for example because the file was
// deleted after the search, the selection and focus stay as they are.
void QVLMainWindow::select_row(QTreeView* tree, const std::string& name)
{
    FileListModel* model = panel_of(tree)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->row(row).name != name)
            continue;
        const QModelIndex index = model->index(row, 0);
        tree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The current index is moved with NoUpdate so that keyboard navigation starts from this
        // row while the selection just made stays untouched.
        tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        tree->scrollTo(index);
        tree->setFocus();
        return;
    }
}
