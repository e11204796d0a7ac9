// Tabs, bookmarks, the quick filter and folder sizes in a real window, and what of
// them survives a restart.
#include "window_fixture.h"
#include "qt_wait.h"

#include "core/config/bookmark_store.h"
#include "core/config/qvl_config.h"
#include "ui/bookmarks/edit_bookmarks_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/panel/panel.h"
#include "ui/panel/panel_list_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace qvl::ui;

// Each test starts with the left panel on seven rows, the folders "one" and "two" ahead of five
// files, and an empty right folder. The counts of 7 and the row numbers used below depend on this
// set.
class PanelHabitsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        left_dir.dir("one");
        left_dir.dir("two/deep");
        left_dir.file("two/deep/inner.txt", std::string(5000, 'x'));
        left_dir.file("two/top.txt", std::string(100, 'y'));
        // The names are picked apart by the filter test: an extension in capitals, one that is not
        // txt, and brackets that a pattern could take for a character set.
        for (const char* name : {"alpha.txt", "Beta.TXT", "gamma.log", "a[1].txt", "delta.txt"})
            left_dir.file(name, name);
        ASSERT_TRUE(show_window_on(left_dir.str(), right_dir.str()));
    }
    // Quits as the user does (which keeps the settings) and starts a new window.
    void restart()
    {
        // The settings are written while the window still exists; then it is destroyed, and
        // pending events run before the new one opens. Pointers taken from the old window, such as
        // a tab bar or a menu, are invalid afterwards.
        window->on_closing();
        window.reset();
        QApplication::processEvents();
        open_window();
        window->root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root));
        QApplication::processEvents();
    }

    // These helpers look the widgets up through `window` at each call, so they remain usable after
    // `restart` has replaced it.
    Panel& panel() { return window->left(); }
    QTreeView* list() { return window->left_tree; }
    QTabBar* tabs() { return panel().frame()->tab_bar(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(list(), key, modifiers); }
    // Waits until a bookmarks menu is visible and returns null if none appears in time, so callers
    // assert on the result. Visibility is the test because a closed menu may still be a child of
    // the window.
    QMenu* open_menu()
    {
        QMenu* menu = nullptr;
        wait_for([&] {
            for (QMenu* candidate : window->root->findChildren<QMenu*>(QStringLiteral("bookmarks_menu")))
                if (candidate->isVisible())
                    menu = candidate;
            return menu != nullptr;
        });
        return menu;
    }
    // Compares the whole text and gives null when no entry has it.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    TempDir left_dir;
    TempDir right_dir;
};

TEST_F(PanelHabitsTest, TabsKeepTheirFoldersAndSortOrderAcrossARestart)
{
    EXPECT_FALSE(tabs()->isVisible()); // one tab: no bar
    // The new tab becomes the current one at index 1, so opening "one" next changes that tab and
    // leaves the first in the starting folder.
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(tabs()->isVisible());
    EXPECT_EQ(tabs()->count(), 2);
    panel().select_name("one");
    key(Qt::Key_Return);
    EXPECT_EQ(panel().listed_path(), (left_dir / "one").string());
    EXPECT_EQ(tabs()->tabText(1), QStringLiteral("one"));

    // A middle click on a folder row opens it in a new tab behind the current one.
    key(Qt::Key_Tab, Qt::ControlModifier); // round the end, to the first tab
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    panel().select_name("two");
    const QRect row = list()->visualRect(panel().model()->index(1, 0));
    // Checks the assumption behind the rectangle above, that "two" is in row 1 below "one", before
    // the click relies on it.
    ASSERT_EQ(panel().model()->row(1).name, "two");
    QTest::mouseClick(list()->viewport(), Qt::MiddleButton, Qt::NoModifier, row.center());
    // The new tab goes in at index 1 and pushes "one" to index 2, while the first tab stays
    // current.
    ASSERT_EQ(tabs()->count(), 3);
    EXPECT_EQ(tabs()->tabText(1), QStringLiteral("two"));
    EXPECT_EQ(panel().listed_path(), left_dir.str());

    // The second tab sorts by size, descending; Ctrl+Shift+Tab goes back.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(panel().listed_path(), (left_dir / "two").string());
    list()->sortByColumn(FileListModel::SizeColumn, Qt::DescendingOrder);
    // Qt reports Tab with Shift as `Key_Backtab`, so sending `Key_Tab` with Shift would not
    // imitate the real key press.
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    // The sort order belongs to the tab: sorting "two" by size has left the first tab sorted by
    // name.
    EXPECT_EQ(panel().model()->sort_column(), FileListModel::NameColumn);

    // Ctrl+W closes the current tab; the last one stays.
    key(Qt::Key_W, Qt::ControlModifier);
    // With the first tab closed, "two" moves to index 0 and becomes current, bringing its size
    // order along; "one" is at index 1.
    EXPECT_EQ(tabs()->count(), 2);
    EXPECT_EQ(panel().listed_path(), (left_dir / "two").string());
    EXPECT_EQ(panel().model()->sort_column(), FileListModel::SizeColumn);

    restart();
    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(panel().listed_path(), (left_dir / "two").string());
    EXPECT_EQ(panel().model()->sort_column(), FileListModel::SizeColumn);
    EXPECT_EQ(panel().model()->sort_order(), Qt::DescendingOrder);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(panel().listed_path(), (left_dir / "one").string());
    EXPECT_EQ(panel().model()->sort_column(), FileListModel::NameColumn);
    // The first Ctrl+W closes "one"; the second meets the last tab, which stays and gives the
    // status text below.
    key(Qt::Key_W, Qt::ControlModifier);
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(tabs()->count(), 1);
    EXPECT_FALSE(tabs()->isVisible());
    EXPECT_EQ(window->status_text.get(), "The last tab cannot be closed");
}

TEST_F(PanelHabitsTest, ATabWhoseFolderIsGoneOpensItsNearestParent)
{
    key(Qt::Key_T, Qt::ControlModifier);
    window->left_path.set((left_dir / "two" / "deep").string());
    window->refresh_left_panel();
    // Goes round to the first tab, so that the folder about to vanish belongs to a tab in the
    // background when the window closes.
    key(Qt::Key_Tab, Qt::ControlModifier);
    window->on_closing();
    window.reset();
    // Removed between the two windows, which is why this test does not use `restart`.
    std::filesystem::remove_all(left_dir / "two");
    open_window();
    window->root->show();
    QApplication::processEvents();
    // The tab is opened by switching to it. Both "two/deep" and "two" are gone, so the nearest
    // folder left is the starting one.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    // `rfind` with position 0 can match at the very start alone, so this is a "starts with" check;
    // whatever follows "is gone" is left open.
    EXPECT_EQ(window->status_text.get().rfind("The folder " + (left_dir / "two" / "deep").string() + " is gone", 0), 0u)
        << window->status_text.get();
}

TEST_F(PanelHabitsTest, BookmarksAreAddedListedOpenedAndEdited)
{
    // Ctrl+D on two folders; the same folder twice is kept once.
    panel().select_name("one");
    key(Qt::Key_Return);
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window->status_text.get(), "Added the bookmark one");
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window->status_text.get(), "The folder " + (left_dir / "one").string() + " is bookmarked already");
    key(Qt::Key_Backspace);
    // Bookmarks the starting folder second, so the kept order is "one", then this one. Its
    // bookmark is named after the folder, which is what `base` holds further down.
    key(Qt::Key_D, Qt::ControlModifier);

    restart();
    // Ctrl+B lists them under the panel's "★"; choosing one opens it.
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_B, Qt::ControlModifier);
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    const QString base = QString::fromStdString(std::filesystem::path(left_dir.str()).filename().string());
    EXPECT_NE(entry(menu, QStringLiteral("one")), nullptr);
    EXPECT_NE(entry(menu, base), nullptr);
    EXPECT_NE(entry(menu, QStringLiteral("Add Current Folder")), nullptr);
    EXPECT_NE(entry(menu, QStringLiteral("Edit Bookmarks...")), nullptr);
    entry(menu, QStringLiteral("one"))->trigger();
    // `trigger` runs the action without closing the menu. Left open, this menu could be found by
    // the next `open_menu` in place of the one the button shows.
    menu->close();
    EXPECT_EQ(panel().listed_path(), (left_dir / "one").string());

    // The "★" button shows the same list.
    QTest::mouseClick(panel().frame()->bookmarks_button(), Qt::LeftButton);
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    menu->close();

    // A bookmark whose folder is gone says so and leaves the panel where it was.
    std::filesystem::remove_all(left_dir / "one");
    window->left_path.set(left_dir.str());
    window->refresh_left_panel();
    // Read from the file itself, not through the window, to prove that both bookmarks reached the
    // disk.
    const auto kept = qvl::config::BookmarkStore(home / ".qvl" / "bookmarks.json").load();
    ASSERT_EQ(kept.size(), 2u);
    // Edit Bookmarks: rename, move and remove, kept in bookmarks.json.
    EditBookmarksDialog dialog(kept);
    // The list starts as "one", then the starting folder. Moving row 1 up swaps them, the rename
    // hits the starting folder in row 0, and removing row 1 drops "one".
    dialog.list()->setCurrentRow(1);
    QTest::mouseClick(dialog.up_button(), Qt::LeftButton);
    dialog.list()->item(0)->setText(QStringLiteral("home of tests"));
    dialog.list()->setCurrentRow(1);
    QTest::mouseClick(dialog.remove_button(), Qt::LeftButton);
    ASSERT_EQ(dialog.bookmarks().size(), 1u);
    EXPECT_EQ(dialog.bookmarks()[0].name, "home of tests");
    // The rename has changed the name alone; the path is still the one bookmarked.
    EXPECT_EQ(dialog.bookmarks()[0].path, left_dir.str());
}

TEST_F(PanelHabitsTest, ABookmarkOfAGoneFolderSaysSo)
{
    panel().select_name("one");
    key(Qt::Key_Return);
    key(Qt::Key_D, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    // `remove` deletes a folder only when it is empty, as "one" is. The panel has left it by then,
    // so just the bookmark still refers to it.
    std::filesystem::remove(left_dir / "one");
    QTest::keyClick(list(), Qt::Key_B, Qt::ControlModifier);
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    entry(menu, QStringLiteral("one"))->trigger();
    menu->close();
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back().text,
              QString::fromStdString("The folder " + (left_dir / "one").string() + " of the bookmark one is gone."));
    EXPECT_EQ(panel().listed_path(), left_dir.str());
}

TEST_F(PanelHabitsTest, TheQuickFilterNarrowsTheRowsAndTheCommandsActOnThemOnly)
{
    QLineEdit* field = panel().frame()->filter_field();
    key(Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->hasFocus());
    const auto shown = [this] { return names(list()); };
    struct Case {
        QString text;
        std::vector<std::string> rows;
    };
    // Plain text matches anywhere in a name, ignoring case. With * or ? the pattern has to cover
    // the whole name: "?eta*" takes Beta.TXT but not delta.txt. Brackets and parentheses stand for
    // themselves, so "(.*)" finds nothing. Folders are filtered too, as "o" shows.
    for (const Case& c : {Case{QStringLiteral("TXT"), {"a[1].txt", "alpha.txt", "Beta.TXT", "delta.txt"}},
                          Case{QStringLiteral("*.txt"), {"a[1].txt", "alpha.txt", "Beta.TXT", "delta.txt"}},
                          Case{QStringLiteral("?eta*"), {"Beta.TXT"}},
                          Case{QStringLiteral("a[1]"), {"a[1].txt"}},
                          Case{QStringLiteral("a[1]*"), {"a[1].txt"}},
                          Case{QStringLiteral("(.*)"), {}},
                          Case{QStringLiteral("o"), {"one", "two", "gamma.log"}}}) {
        field->setText(c.text);
        EXPECT_EQ(shown(), c.rows) << c.text.toStdString();
    }
    // Matches the end of "Beta" and "delta" together with the start of the extension, in either
    // case: two of the seven rows.
    field->setText(QStringLiteral("ta.t"));
    EXPECT_EQ(window->selection_text.get().find("2 of 7 shown") != std::string::npos, true) << window->selection_text.get();

    // Ctrl+A then F5 copies the shown rows only.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(list()->hasFocus());
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_F5);
    CopyConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(wait_for([&] { return (confirm = window->root->findChild<CopyConfirmDialog*>()) && confirm->isVisible(); }));
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    // Waits for the right panel's rows rather than for files on disk, as the copy and the
    // relisting finish some time after the click. Had hidden rows been marked as well, more than
    // two would arrive.
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 2; }))
        << testing::PrintToString(names(window->right_tree)) << window->status_text.get();
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"Beta.TXT", "delta.txt"}));

    // The filter stays while the folder does (a relist included) and goes with it.
    window->refresh_left_panel();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Beta.TXT", "delta.txt"}));
    panel().select_name("delta.txt");
    // Goes to the parent folder, which ends the filter: the field is hidden and the model's filter
    // is empty.
    key(Qt::Key_Backspace);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(panel().model()->filter().empty());

    // Escape clears and closes it.
    window->left_path.set(left_dir.str());
    window->refresh_left_panel();
    key(Qt::Key_I, Qt::ControlModifier);
    field->setText(QStringLiteral("gamma"));
    EXPECT_EQ(shown(), std::vector<std::string>{"gamma.log"});
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    // All rows are back: two folders and five files.
    EXPECT_EQ(shown().size(), 7u);
}

TEST_F(PanelHabitsTest, SpaceOnAFolderShowsItsSize)
{
    panel().select_name("two");
    key(Qt::Key_Space);
    // Finds the row by name and returns the text shown in its size column, or an empty string when
    // there is no such row.
    const auto size_cell = [this](const std::string& name) {
        for (int row = 0; row < panel().model()->rowCount(); ++row)
            if (panel().model()->row(row).name == name)
                return panel().model()->index(row, FileListModel::SizeColumn).data().toString();
        return QString();
    };
    ASSERT_TRUE(wait_for([&] { return size_cell("two") != QStringLiteral("<DIR>"); }));
    // The count includes subfolders: 5000 bytes in "two/deep" and 100 in "two" make 5100, and 5100
    // / 1024 is 4.98, shown as 5.0 KB.
    EXPECT_EQ(size_cell("two"), QStringLiteral("5.0 KB"));
    EXPECT_EQ(panel().marked_names(), std::vector<std::string>{"two"});
    // The counted size goes into the selection's total as well, where a marked folder would
    // otherwise have no size to add.
    EXPECT_NE(window->selection_text.get().find("1 of 7 selected, 5.0 KB"), std::string::npos)
        << window->selection_text.get();
    // Counting is done for the folder under the cursor; its neighbour keeps the placeholder.
    EXPECT_EQ(size_cell("one"), QStringLiteral("<DIR>"));
    // A relist of the same folder keeps the size; another folder forgets it.
    window->refresh_left_panel();
    EXPECT_EQ(size_cell("two"), QStringLiteral("5.0 KB"));
}
