// The daily workflow in a panel: its keys, sorting, the context menu, drag and drop,
// live refresh and the status line.
#include "window_fixture.h"
#include "qt_wait.h"

#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <sys/time.h>

using namespace qvl::ui;

using qvl::ui::Panel;

namespace {

void set_modified(const std::filesystem::path& path, std::time_t seconds)
{
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class WorkflowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        left_dir.file("b.txt", std::string(300, 'b'));
        left_dir.file("a.txt", std::string(2000, 'a'));
        left_dir.file("c.txt", "c");
        left_dir.dir("zeta");
        left_dir.dir("Alpha");
        set_modified(left_dir / "a.txt", 1'000'000);
        set_modified(left_dir / "b.txt", 3'000'000);
        set_modified(left_dir / "c.txt", 2'000'000);
        right_dir.file("r.txt", "r");
        open_window();
        window->root->resize(1200, 800);
        window->root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root));
        window->left_path.set(left_dir.str());
        window->refresh_left_panel();
        window->right_path.set(right_dir.str());
        window->refresh_right_panel();
        window->left_tree->setFocus();
        QApplication::processEvents();
    }

    QTreeView* left_list() { return window->left_tree; }
    void make_current(const std::string& name)
    {
        window->left().select_name(name);
    }

    qvl::ui::CopyConfirmDialog* visible_confirmation()
    {
        for (auto* dialog : window->root->findChildren<qvl::ui::CopyConfirmDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }

    TempDir left_dir;
    TempDir right_dir;
};

TEST_F(WorkflowTest, KeysInTheListDriveThePanel)
{
    // Enter lists the current folder; Backspace goes back up.
    make_current("zeta");
    QTest::keyClick(left_list(), Qt::Key_Return);
    EXPECT_EQ(window->left_path.get(), (left_dir / "zeta").string());
    QTest::keyClick(left_list(), Qt::Key_Backspace);
    EXPECT_EQ(window->left_path.get(), left_dir.str());

    // F7 makes a folder, F2 renames the current row, F8 and Delete move to the Trash
    // without a question, Shift+F8 and Shift+Delete delete after the confirmation.
    prompts->texts = {QStringLiteral("made"), QStringLiteral("renamed")};
    QTest::keyClick(left_list(), Qt::Key_F7);
    EXPECT_TRUE(std::filesystem::is_directory(left_dir / "made"));
    make_current("made");
    QTest::keyClick(left_list(), Qt::Key_F2);
    EXPECT_TRUE(std::filesystem::is_directory(left_dir / "renamed"));
    make_current("renamed");
    const std::size_t questions = prompts->shown.size();
    QTest::keyClick(left_list(), Qt::Key_F8);
    EXPECT_FALSE(std::filesystem::exists(left_dir / "renamed"));
    EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/Trash/files/renamed"));
    make_current("c.txt");
    QTest::keyClick(left_list(), Qt::Key_Delete);
    EXPECT_FALSE(std::filesystem::exists(left_dir / "c.txt"));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Trash/files/c.txt"));
    EXPECT_EQ(prompts->shown.size(), questions);
    EXPECT_EQ(window->status_text.get(), "Moved 1 items to the Trash");
    // Ctrl+Z puts it back.
    QTest::keyClick(left_list(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(std::filesystem::exists(left_dir / "c.txt"));
    EXPECT_EQ(window->status_text.get(), "Restored 1 items from the Trash");
    make_current("c.txt");
    prompts->answers = {true, true};
    QTest::keyClick(left_list(), Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_FALSE(std::filesystem::exists(left_dir / "c.txt"));
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Confirm Delete"));
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/Trash/files/c.txt"));
    left_dir.file("d.txt", "d");
    window->refresh_left_panel();
    make_current("d.txt");
    QTest::keyClick(left_list(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_FALSE(std::filesystem::exists(left_dir / "d.txt"));

    // Ctrl+R lists again what changed on disk.
    left_dir.file("new.txt", "n");
    QTest::keyClick(left_list(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_NE(window->left().model()->find("new.txt"), nullptr);

    // Insert toggles the current row and moves down; Ctrl+A selects all.
    left_list()->selectionModel()->clearSelection();
    left_list()->setCurrentIndex(window->left().model()->index(0, 0));
    left_list()->selectionModel()->clearSelection();
    QTest::keyClick(left_list(), Qt::Key_Insert);
    QTest::keyClick(left_list(), Qt::Key_Insert);
    EXPECT_EQ(window->left().selected_names(), (std::vector<std::string>{"Alpha", "zeta"}));
    QTest::keyClick(left_list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window->left().selected_names().size(), static_cast<std::size_t>(window->left().model()->rowCount()));

    // Typing jumps to the first row that starts with the typed text.
    QTest::keyClicks(left_list(), QStringLiteral("ne"));
    EXPECT_EQ(window->left().model()->row(left_list()->currentIndex().row()).name, "new.txt");

    // F5 and F6 copy and move into the other panel's folder.
    window->left().select_name("a.txt");
    QTest::keyClick(left_list(), Qt::Key_F6);
    QApplication::processEvents();
    auto* confirm = window->root->findChild<qvl::ui::CopyConfirmDialog*>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->destination(), right_dir.str());
    confirm->reject();

    // Ctrl+H shows hidden entries in both panels, through the setting.
    left_dir.file(".hidden", "h");
    right_dir.file(".secret", "s");
    QTest::keyClick(left_list(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(is_truthy(window->config->get("show_hidden_files", false)));
    EXPECT_NE(window->left().model()->find(".hidden"), nullptr);
    EXPECT_NE(window->right().model()->find(".secret"), nullptr);

    // Tab gives the other panel's list the focus and makes it active.
    window->root->activateWindow(); // the confirmation had it
    left_list()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(left_list(), Qt::Key_Tab);
    EXPECT_TRUE(window->right_tree->hasFocus());
    EXPECT_EQ(&window->active_panel(), &window->right());

    // Keys in the path field keep their editing meaning.
    QLineEdit* field = window->left().frame()->path_entry();
    field->setFocus();
    field->setText(QStringLiteral("/abc"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("/ab"));
    EXPECT_EQ(window->left().listed_path(), left_dir.str());
}

TEST_F(WorkflowTest, HeadersSortBothWaysWithFoldersFirstAndTheOrderIsKept)
{
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {0, Qt::AscendingOrder, {"Alpha", "zeta", "a.txt", "b.txt", "c.txt"}},
        {0, Qt::DescendingOrder, {"zeta", "Alpha", "c.txt", "b.txt", "a.txt"}},
        {1, Qt::AscendingOrder, {"Alpha", "zeta", "c.txt", "b.txt", "a.txt"}},
        {1, Qt::DescendingOrder, {"Alpha", "zeta", "a.txt", "b.txt", "c.txt"}},
        {2, Qt::AscendingOrder, {"Alpha", "zeta", "a.txt", "c.txt", "b.txt"}},
        {2, Qt::DescendingOrder, {"Alpha", "zeta", "b.txt", "c.txt", "a.txt"}},
    };
    QHeaderView* header = left_list()->header();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
        // A click on a new column sorts up, a second click reverses.
        if (header->sortIndicatorSection() != c.column || header->sortIndicatorOrder() != c.order)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c.column) + 10, header->height() / 2));
        if (header->sortIndicatorOrder() != c.order)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c.column) + 10, header->height() / 2));
        ASSERT_EQ(header->sortIndicatorSection(), c.column);
        ASSERT_EQ(header->sortIndicatorOrder(), c.order);
        EXPECT_EQ(names(left_list()), c.rows);
        // The next listing keeps the order.
        window->refresh_left_panel();
        EXPECT_EQ(names(left_list()), c.rows);
    }
    // The order is kept per panel in the settings and applies at the next start.
    window->on_closing();
    open_window();
    window->left_path.set(left_dir.str());
    window->refresh_left_panel();
    EXPECT_EQ(names(window->left_tree), (std::vector<std::string>{"Alpha", "zeta", "b.txt", "c.txt", "a.txt"}));
    EXPECT_EQ(window->left_tree->header()->sortIndicatorSection(), 2);
    EXPECT_EQ(names(window->right_tree), std::vector<std::string>{"r.txt"});
}

TEST_F(WorkflowTest, TheContextMenuOffersThePanelsCommands)
{
    window->left().select_name("b.txt");
    std::unique_ptr<QMenu> menu(window->left().context_menu());
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Open", "View", "Edit", "Rename", "Rename Many...",
                                               "Copy to other panel", "Move to other panel",
                                               "Move to Trash", "Delete",
                                               "New Folder", "Calculate Checksums", "Copy Path", "Refresh",
                                               "Show hidden files", "Properties"}));
    EXPECT_TRUE(entry(menu.get(), QStringLiteral("Show hidden files"))->isCheckable());
    EXPECT_FALSE(entry(menu.get(), QStringLiteral("Show hidden files"))->isChecked());

    // One path a line, with no line end after the last, so a pasted path is just the path.
    entry(menu.get(), QStringLiteral("Copy Path"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString((left_dir / "b.txt").string()));
    select(left_list(), {"a.txt", "c.txt"});
    entry(menu.get(), QStringLiteral("Copy Path"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromStdString((left_dir / "a.txt").string() + "\n" + (left_dir / "c.txt").string()));
    EXPECT_EQ(window->status_text.get(), "Copied the paths of 2 items");
    window->left().select_name("b.txt");

    prompts->texts = {QStringLiteral("b2.txt")};
    entry(menu.get(), QStringLiteral("Rename"))->trigger();
    EXPECT_TRUE(std::filesystem::exists(left_dir / "b2.txt"));

    // Without a selection, what needs one is disabled, not hidden.
    left_list()->selectionModel()->clear();
    menu.reset(window->left().context_menu());
    EXPECT_FALSE(entry(menu.get(), QStringLiteral("Delete"))->isEnabled());
    EXPECT_FALSE(entry(menu.get(), QStringLiteral("Copy Path"))->isEnabled());
    EXPECT_FALSE(entry(menu.get(), QStringLiteral("Open"))->isEnabled());
    EXPECT_TRUE(entry(menu.get(), QStringLiteral("New Folder"))->isEnabled());

    // A right-click opens it.
    QWidget* viewport = left_list()->viewport();
    const QPoint at(10, viewport->height() - 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &click);
    QMenu* shown = nullptr;
    ASSERT_TRUE(wait_for([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("panel_context_menu") && top->isVisible())
                shown = qobject_cast<QMenu*>(top);
        return shown != nullptr;
    })) << window->left().frame()->findChildren<QMenu*>().size();
    shown->close();
}

TEST_F(WorkflowTest, DroppedRowsAreCopiedOrMovedIntoTheOtherPanel)
{
    right_dir.dir("into");
    window->refresh_right_panel();
    FileListModel* from = window->left().model();
    FileListModel* to = window->right().model();

    // A file and a folder, dragged as the panel's own paths and as file URIs.
    QModelIndexList rows;
    for (int row = 0; row < from->rowCount(); ++row)
        if (from->row(row).name == "a.txt" || from->row(row).name == "zeta")
            rows << from->index(row, 0);
    std::unique_ptr<QMimeData> data(from->mimeData(rows));
    EXPECT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls().at(0).toLocalFile(), QString::fromStdString((left_dir / "zeta").string()));

    // Copy onto the empty space: into the listed folder, through the copy job.
    EXPECT_TRUE(to->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, {}));
    to->dropMimeData(data.get(), Qt::CopyAction, -1, -1, {});
    QApplication::processEvents();
    auto* confirm = window->root->findChild<qvl::ui::CopyConfirmDialog*>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->destination(), right_dir.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::is_directory(right_dir / "zeta") && to->find("a.txt"); }));
    EXPECT_TRUE(std::filesystem::exists(left_dir / "a.txt"));

    // Shift (a move) onto a folder row: into that folder.
    QModelIndex into;
    for (int row = 0; row < to->rowCount(); ++row)
        if (to->row(row).name == "into")
            into = to->index(row, 0);
    rows.clear();
    for (int row = 0; row < from->rowCount(); ++row)
        if (from->row(row).name == "b.txt")
            rows << from->index(row, 0);
    data.reset(from->mimeData(rows));
    to->dropMimeData(data.get(), Qt::MoveAction, -1, -1, into);
    QApplication::processEvents();
    confirm = nullptr;
    ASSERT_TRUE(wait_for([&] { return (confirm = visible_confirmation()) != nullptr; }));
    EXPECT_EQ(confirm->destination(), (right_dir / "into").string());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(right_dir / "into/b.txt"); }));
    ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(left_dir / "b.txt"); }));

    // Files dropped from another application as URIs, exact bytes percent-encoded.
    const TempDir elsewhere;
    elsewhere.file("caf\xe9.txt", "latin");
    QMimeData outside;
    outside.setData(QStringLiteral("text/uri-list"),
                    QByteArray("file://") + QByteArray::fromStdString((elsewhere / "caf\xe9.txt").string()).toPercentEncoding("/")
                        + "\r\n");
    to->dropMimeData(&outside, Qt::CopyAction, -1, -1, {});
    QApplication::processEvents();
    confirm = nullptr;
    ASSERT_TRUE(wait_for([&] { return (confirm = visible_confirmation()) != nullptr; }));
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(right_dir / "caf\xe9.txt"); }));
    EXPECT_EQ(read_file(right_dir / "caf\xe9.txt"), "latin");
}

TEST_F(WorkflowTest, AFolderChangedOnDiskIsListedAgainByItself)
{
    window->left().select_name("b.txt");
    left_dir.file("appeared.txt", "new");
    ASSERT_TRUE(wait_for([&] { return window->left().model()->find("appeared.txt") != nullptr; }));
    // The selection stays where its entry still exists.
    EXPECT_EQ(window->left().selected_names(), std::vector<std::string>{"b.txt"});

    // A burst of 5,000 new files is a few listings, not thousands.
    const unsigned before = window->left().listings();
    for (int i = 0; i < 5000; ++i)
        left_dir.file("burst-" + std::to_string(i), "");
    ASSERT_TRUE(wait_for([&] { return window->left().model()->rowCount() == 5006; }));
    QTest::qWait(700); // room for any relist still due
    EXPECT_LE(window->left().listings() - before, 20u);
    EXPECT_EQ(window->left().model()->rowCount(), 5006);
}

TEST_F(WorkflowTest, AShownFileThatGrowsShowsItsNewSizeByItself)
{
    // A write changes no name in the folder, only the file: its row must follow all the same.
    const auto* shown = window->left().model()->find("c.txt");
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(FileListModel::size_text(*shown), QStringLiteral("1.0 B"));
    std::ofstream(left_dir / "c.txt", std::ios::app) << std::string(4001, 'c');
    ASSERT_TRUE(wait_for([&] {
        const auto* row = window->left().model()->find("c.txt");
        return row && row->size == 4002;
    }));
    EXPECT_EQ(FileListModel::size_text(*window->left().model()->find("c.txt")), QStringLiteral("3.9 KB"));
}

TEST_F(WorkflowTest, AFolderSwappedForAnotherUnderItsNameIsWatchedAnew)
{
    // The listed folder moves away and a new one takes its name before the panel hears
    // of it; the refresh lists the new folder, and changes to it still come through.
    std::filesystem::rename(left_dir.path(), right_dir / "moved-left");
    std::filesystem::create_directory(left_dir.path());
    window->refresh_left_panel();
    EXPECT_EQ(window->left().model()->rowCount(), 0);
    left_dir.file("fresh.txt", "new");
    ASSERT_TRUE(wait_for([&] { return window->left().model()->find("fresh.txt") != nullptr; }));
}

TEST_F(WorkflowTest, WithoutAutoRefreshNothingRelistsByItself)
{
    window->config->set("auto_refresh", false);
    window->apply_listing_settings();
    const unsigned before = window->left().listings();
    left_dir.file("quiet.txt", "q");
    window->right_path.set(right_dir.str()); // a marker: anything queued runs after it
    QTest::qWait(600);
    EXPECT_EQ(window->left().listings(), before);
    EXPECT_EQ(window->left().model()->find("quiet.txt"), nullptr);
}

TEST_F(WorkflowTest, TheStatusLineTellsWhatHappened)
{
    auto* selection = window->root->findChild<QLabel*>(QStringLiteral("selection_text"));
    ASSERT_NE(selection, nullptr);
    select(left_list(), {"a.txt", "b.txt"});
    QApplication::processEvents(); // the label takes the width of its new text
    EXPECT_TRUE(selection->text().startsWith(QStringLiteral("2 of 5 selected, 2.2 KB"))) << selection->text().toStdString();
    EXPECT_TRUE(selection->text().endsWith(QStringLiteral(" free")));

    // A path that is not a folder: the Part's error text, and the rows stay.
    window->left_path.set((left_dir / "a.txt").string());
    window->refresh_left_panel();
    EXPECT_EQ(window->status_text.get().rfind("Error listing " + (left_dir / "a.txt").string() + ": ", 0), 0u)
        << window->status_text.get();
    EXPECT_EQ(names(left_list()).size(), 5u);
    EXPECT_EQ(window->left_path.get(), left_dir.str());
    window->left_path.set("/no/such/place");
    window->refresh_left_panel();
    EXPECT_EQ(window->status_text.get().rfind("Error listing /no/such/place: ", 0), 0u) << window->status_text.get();

    // New Folder over an existing entry says so.
    prompts->texts = {QStringLiteral("zeta")};
    window->new_folder();
    ASSERT_EQ(prompts->count("error"), 1u);
    EXPECT_TRUE(prompts->shown.back().text.startsWith(QStringLiteral("Failed to create folder: zeta")));
    EXPECT_TRUE(prompts->shown.back().text.contains(QStringLiteral("already exists")));
}
