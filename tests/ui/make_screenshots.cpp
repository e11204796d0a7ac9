// Makes the documentation's screenshots of the panels: the context menu, the status
// line with a selection, and the Transfers pane with a few transfers. Not a test; run it under a real X server (Xvfb) so the fonts
// are the desktop's:  xvfb-run -s "-screen 0 1400x900x24" build/debug/tests/ui/make_screenshots docs
#include "scripted_prompts.h"
#include "temp_dir.h"
#include "ui/app/application.h"
#include "ui/panel/file_list_model.h"
#include "ui/window/main_window.h"
#include "ui/sync/folder_compare.h"
#include "ui/sync/sync_dialog.h"
#include "ui/viewer/file_page_view.h"
#include "ui/viewer/viewer_window.h"
#include "ui/panel/panel.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/remote/connection_dialog.h"

#include <QMainWindow>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QDialog>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace qvl::ui;

namespace {

// Stands in for a server in the Transfers shot: the budget fails, the notes are verified
// at once, the others stop at 40% and wait there.
class PictureWorker : public qvl::queue::TransferWorker {
public:
    qvl::queue::ItemOutcome run(const qvl::queue::QueueItem& item, qvl::queue::ItemRun& run) override
    {
        if (item.source.find("budget") != std::string::npos)
            return {qvl::queue::QueueState::failed, "550 Permission denied"};
        if (item.source.find("notes") != std::string::npos) {
            run.progress(item.size, item.size);
            return {qvl::queue::QueueState::verified, "SHA-256 on the server"};
        }
        run.progress(item.size * 2 / 5, item.size);
        while (!run.stop_requested() && !aborted_)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return {qvl::queue::QueueState::paused, {}};
    }
    void discard(const qvl::queue::QueueItem&) override {}
    void abort() noexcept override { aborted_ = true; }

private:
    std::atomic<bool> aborted_{false};
};

qvl::queue::QueueItem picture_item(std::string source, std::string destination, std::int64_t size, bool upload)
{
    qvl::queue::QueueItem item;
    item.connection = "files.example.org";
    item.direction = upload ? qvl::queue::TransferDirection::upload : qvl::queue::TransferDirection::download;
    item.source = std::move(source);
    item.destination = std::move(destination);
    item.size = size;
    return item;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const std::string output = argv[1];
    const TempDir home;
    ::setenv("HOME", home.str().c_str(), 1);
    const TempDir left;
    const TempDir right;
    left.file("Quarterly report.pdf", std::string(184'320, 'x'));
    left.file("budget-2026.xlsx", std::string(48'128, 'x'));
    left.file("notes.txt", std::string(2'300, 'x'));
    left.file("photo café.jpg", std::string(2'621'440, 'x'));
    left.dir("Archive");
    left.dir("Projects");
    right.file("backup.tar.gz", std::string(1'048'576, 'x'));
    right.dir("Shared");

    QVLApplication app(argc, argv);
    QVLMainWindow window;
    window.set_prompts(std::make_unique<ScriptedPrompts>());
    window.root->resize(1100, 560);
    window.left_path.set(left.str());
    window.refresh_left_panel();
    window.right_path.set(right.str());
    window.refresh_right_panel();
    window.root->show();
    if (!QTest::qWaitForWindowExposed(window.root))
        return 1;
    window.left_tree->setFocus();
    window.root->activateWindow();

    // The status line with a selection.
    qvl::ui::Panel& panel = window.left();
    FileListModel* model = panel.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const std::string& name = model->row(row).name;
        if (name == "Quarterly report.pdf" || name == "photo café.jpg" || name == "notes.txt")
            window.left_tree->selectionModel()->select(model->index(row, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The cursor on another row than the marks, with two tabs in the right panel.
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->row(row).name == "budget-2026.xlsx")
            window.left_tree->selectionModel()->setCurrentIndex(model->index(row, 0), QItemSelectionModel::NoUpdate);
    window.right().new_tab();
    window.status_text.set("Renamed photo.jpg to photo café.jpg");
    QTest::qWait(300);
    window.root->grab().save(QString::fromStdString(output + "/status-line-selection.png"));

    // The context menu over the selected rows, drawn into a shot of the window.
    QMenu* menu = panel.context_menu();
    const QRect row_rect = window.left_tree->visualRect(model->index(2, 0));
    const QPoint at = window.left_tree->viewport()->mapTo(window.root, row_rect.center());
    menu->popup(window.root->mapToGlobal(at));
    QTest::qWait(300);
    QPixmap shot = window.root->grab();
    {
        QPainter painter(&shot);
        painter.drawPixmap(at, menu->grab());
    }
    shot.save(QString::fromStdString(output + "/context-menu.png"));
    menu->close();
    delete menu;

    // The New SFTP Connection dialog with a host and user typed in: its proposed name.
    window.show_connection_dialog("sftp");
    QTest::qWait(100);
    if (auto* dialog = window.root->findChild<ConnectionDialog*>()) {
        QTest::keyClicks(dialog->host_entry, QStringLiteral("files.example.org"));
        QTest::keyClicks(dialog->username_entry, QStringLiteral("alice"));
        QTest::qWait(300);
        dialog->grab().save(QString::fromStdString(output + "/new-connection.png"));
        dialog->close();
    }

    // Compare Folders: the rows of both panels marked, those that differ selected.
    right.file("notes.txt", std::string(2'300, 'x'));
    right.file("budget-2026.xlsx", std::string(40'960, 'x'));
    window.refresh_right_panel();
    QTest::qWait(1500); // the panel's own refresh after the new files, which would clear the marks
    window.compare_folders();
    if (!QTest::qWaitFor([&] { return !window.folder_compare()->running(); }, 10'000))
        return 1;
    QTest::qWait(300);
    window.root->grab().save(QString::fromStdString(output + "/compare.png"));

    // Synchronize Folders with its preview.
    window.synchronize_folders();
    if (qvl::ui::SyncDialog* dialog = window.sync_dialog()) {
        dialog->set_delete_extras(true);
        dialog->compare();
        if (!QTest::qWaitFor([&] { return !dialog->busy(); }, 10'000))
            return 1;
        QTest::qWait(300);
        dialog->grab().save(QString::fromStdString(output + "/synchronize.png"));
        dialog->close();
    }
    window.refresh_left_panel();
    window.refresh_right_panel();

    // The viewer on a log file, with a match of Find marked.
    {
        std::string log;
        for (int line = 1; line <= 60; ++line)
            log += "2026-12-18 06:" + std::to_string(10 + line % 50) + ":00 worker[" + std::to_string(400 + line) +
                   "] " + (line == 7 ? "ERROR upload of report.pdf failed: connection reset\n"
                                     : "INFO transferred chunk " + std::to_string(line) + " of 60 (café ✓)\n");
        left.file("server.log", log);
        auto* viewer = new qvl::ui::ViewerWindow(left.str() + "/server.log", QStringLiteral("server.log"));
        viewer->resize(820, 420);
        viewer->show();
        viewer->page_view()->find(QStringLiteral("ERROR"));
        QTest::qWait(300);
        viewer->grab().save(QString::fromStdString(output + "/viewer.png"));
        viewer->close();
    }

    // Rename Many and Properties on the marked files.
    const auto grab_new_dialog = [&](const char* file) {
        QTest::qWait(300);
        for (QDialog* dialog : window.root->findChildren<QDialog*>())
            if (dialog->isVisible()) {
                dialog->grab().save(QString::fromStdString(output + "/" + file));
                dialog->close();
            }
    };
    window.left().select_name("notes.txt");
    window.rename_many(window.left());
    grab_new_dialog("rename-many.png");
    window.show_properties(window.left());
    grab_new_dialog("properties.png");

    // The Transfers pane: a verified upload, a failed one, two downloads under way and a
    // folder with its files.
    TransferQueueHost* host = window.transfer_queue_host();
    host->set_worker_factory([](const std::optional<ConnectionInfo>&, const std::string&, qvl::queue::WorkerFailure&) {
        return std::make_unique<PictureWorker>();
    });
    const std::string here = left.str() + "/";
    const std::vector<qvl::queue::QueueItem> files = {
        picture_item(here + "notes.txt", "/srv/share/notes.txt", 2'300, true),
        picture_item(here + "budget-2026.xlsx", "/srv/share/budget-2026.xlsx", 48'128, true),
        picture_item("/srv/share/backup.tar.gz", right.str() + "/backup.tar.gz", 1'048'576'000, false),
        picture_item("/srv/share/video.mkv", right.str() + "/video.mkv", 734'003'200, false),
    };
    host->enqueue(files);
    const std::vector<qvl::queue::QueueItem> project = {
        picture_item("/srv/share/Projects/plan.odt", right.str() + "/Projects/plan.odt", 81'920, false),
        picture_item("/srv/share/Projects/logo.png", right.str() + "/Projects/logo.png", 512'000, false),
    };
    qvl::queue::QueueItem folder = picture_item("/srv/share/Projects", right.str() + "/Projects", -1, false);
    folder.folder = true;
    host->enqueue_folder(folder, project);
    window.root->resize(1100, 760);
    QTest::qWait(1500);
    window.root->grab().save(QString::fromStdString(output + "/transfers.png"));
    return 0;
}
