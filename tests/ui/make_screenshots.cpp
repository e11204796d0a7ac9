// Makes the documentation's screenshots of the panels: the context menu, and the status
// line with a selection. Not a test; run it under a real X server (Xvfb) so the fonts
// are the desktop's:  xvfb-run -s "-screen 0 1400x900x24" build/debug/tests/ui/make_screenshots docs
#include "scripted_prompts.h"
#include "temp_dir.h"
#include "ui/app/application.h"
#include "ui/panel/file_list_model.h"
#include "ui/window/main_window.h"
#include "ui/panel/panel.h"
#include "ui/remote/connection_dialog.h"

#include <QMainWindow>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <iostream>

using namespace qvl::ui;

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
    return 0;
}
