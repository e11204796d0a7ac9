// Copy, Move, Search Files and Calculate Checksums as the main window runs them.
#include "window_fixture.h"
#include "qt_wait.h"

#include "ui/jobs/checksum_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/jobs/search_dialog.h"
#include "ui/jobs/search_results_model.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

using namespace qvl::ui;

// Runs the window's file jobs on two temporary folders, the left one filled and the right one
// empty at the start. A test calls a command on the window, looks up the dialog it opened below
// the root widget and, where the job has to run, drives that dialog. Copy, move and search finish
// later, so their outcome is polled with wait_for before it is checked on disk, in the panels or
// in the status line.
class WindowJobTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        left_dir.file("report.txt", "quarterly");
        left_dir.file("data/inner.csv", "1,2,3");
        open_window();
        window->root->show();
        // Setting the path only changes the text; the refresh after it does the listing, so the
        // files have to exist by then.
        window->left_path.set(left_dir.str());
        window->refresh_left_panel();
        window->right_path.set(right_dir.str());
        window->refresh_right_panel();
    }

    template <typename Dialog>
    Dialog* dialog()
    {
        // Handles pending events first, so a dialog whose opening is still queued can be found.
        QApplication::processEvents();
        const auto found = window->root->findChildren<Dialog*>();
        // Null means no such dialog exists, which callers must check before using the pointer.
        // With several matches the last one found is taken.
        return found.isEmpty() ? nullptr : found.last();
    }

    TempDir left_dir;
    TempDir right_dir;
};

TEST_F(WindowJobTest, CopyTakesTheSelectionIntoTheOtherPanelsFolderAndListsBothAgain)
{
    select(window->left_tree, {"data", "report.txt"});
    window->copy_selected();
    auto* confirm = dialog<qvl::ui::CopyConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->destination(), right_dir.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    // Two rows are data and report.txt; inner.csv lies inside data and adds no row.
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 2; }));
    EXPECT_EQ(read_file(right_dir / "report.txt"), "quarterly");
    EXPECT_EQ(read_file(right_dir / "data/inner.csv"), "1,2,3");
    EXPECT_TRUE(std::filesystem::exists(left_dir / "report.txt"));
    // The status line says what was done: two files, 9 + 5 bytes.
    EXPECT_TRUE(wait_for([&] { return window->status_text.get() == "Copied 2 files (14.0 B)"; }))
        << window->status_text.get();
}

TEST_F(WindowJobTest, MoveFromTheRightPanelWhenItHadTheFocus)
{
    right_dir.file("back.txt", "b");
    window->refresh_right_panel();
    window->right_tree->setFocus();
    QApplication::processEvents();
    // The move starts from the active panel, so without the focus here it would run the other way
    // and the destination check would fail.
    ASSERT_EQ(window->active_tree(), window->right_tree);
    select(window->right_tree, {"back.txt"});
    window->move_selected();
    auto* confirm = dialog<qvl::ui::CopyConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->destination(), left_dir.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(right_dir / "back.txt"); }));
    // Three rows: data and report.txt from SetUp, plus back.txt. The source vanishing does not
    // mean that this panel has been listed again.
    ASSERT_TRUE(wait_for([&] { return names(window->left_tree).size() == 3; }));
    EXPECT_EQ(read_file(left_dir / "back.txt"), "b");
    EXPECT_TRUE(wait_for([&] { return window->status_text.get() == "Moved 1 file"; }))
        << window->status_text.get();
}

TEST_F(WindowJobTest, CopyWithoutASelectionWarns)
{
    window->copy_selected();
    // Stops the test here if there is no prompt, since the next line indexes the first one.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("No Selection"));
    EXPECT_EQ(dialog<qvl::ui::CopyConfirmDialog>(), nullptr);
}

TEST_F(WindowJobTest, ASearchResultIsShownSelectedInTheLeftPanel)
{
    window->left_path.set(home.str());
    window->refresh_left_panel();
    window->left_tree->setFocus();
    window->left_path.set(left_dir.str()); // typed only: the search starts in the listed folder
    window->search_files();
    auto* search = dialog<qvl::ui::SearchDialog>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->start_folder_edit()->text(), QString::fromStdString(home.str()));
    search->start_folder_edit()->setText(QString::fromStdString(left_dir.str()));
    search->pattern_edit()->setText(QStringLiteral("*.csv"));
    search->start();
    ASSERT_TRUE(wait_for([&] { return !search->running(); }));
    // Only data/inner.csv matches, one level below the start folder, so this also proves that the
    // search descends.
    ASSERT_EQ(search->results()->rowCount(), 1);
    search->activate_row(0);
    // The panel goes to the folder that holds the match, not to the one the search started in.
    EXPECT_EQ(window->left_path.get(), (left_dir / "data").string());
    EXPECT_EQ(window->left().cursor_name(), std::optional<std::string>("inner.csv"));
}

TEST_F(WindowJobTest, ChecksumsOpenForTheSelection)
{
    select(window->left_tree, {"report.txt"});
    window->calculate_checksums();
    EXPECT_NE(dialog<qvl::ui::ChecksumDialog>(), nullptr);
    EXPECT_TRUE(prompts->shown.empty());
}
