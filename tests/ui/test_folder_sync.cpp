// Tools ▸ Compare Folders and Tools ▸ Synchronize Folders on real widgets, with two
// local folders in the panels.
#include "../support/qt_wait.h"
#include "../support/window_fixture.h"

#include "ui/sync/folder_compare.h"
#include "ui/sync/sync_dialog.h"

#include <QCheckBox>
#include <QTreeWidget>

#include <fstream>
#include <utime.h>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

// Checks that comparing two local folders marks and selects their differences, and that
// synchronizing previews its actions before touching any file. The fixture builds two small trees
// with known differences and pinned times, then lists them in the panels. Comparing and
// synchronizing both go on after the call returns, so a test waits for running() or busy() to turn
// false before it reads marks, rows or files. Marks are read through the panel's model, planned
// actions through the dialog's preview tree.
void set_time(const fs::path& path, std::time_t seconds)
{
    const utimbuf times{seconds, seconds};
    // A fatal assertion leaves just this helper: the failure is recorded, but the calling SetUp
    // goes on.
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class FolderSyncTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
        left.file("same.txt", "same");
        left.file("newer.txt", "edited on the left");
        left.file("only-left.txt", "l");
        left.file("sub/deep.txt", "d");
        right.file("same.txt", "same");
        right.file("newer.txt", "original");
        right.file("only-right.txt", "r");
        // Times are set after the contents are written, because writing would move them again.
        // same.txt needs equal times on both sides to count as the same.
        set_time(left / "same.txt", 1'600'000'000);
        set_time(right / "same.txt", 1'600'000'000);
        // 900 seconds apart, so the left file is newer whatever the file system's time resolution.
        set_time(left / "newer.txt", 1'600'000'900);
        set_time(right / "newer.txt", 1'600'000'000);
        // The window was opened before these files existed, so each panel gets its path and is
        // then listed explicitly.
        window->left_path.set(left.str());
        window->refresh_left_panel();
        window->right_path.set(right.str());
        window->refresh_right_panel();
    }

    static CompareMark mark(const Panel& panel, const std::string& name)
    {
        // A name that is not listed gives none, just like a row without a mark, so a check for
        // none does not prove that the row exists.
        const PanelRow* row = panel.model()->find(name);
        return row ? panel.model()->compare_mark(*row) : CompareMark::none;
    }

    static std::vector<std::string> preview_rows(QTreeWidget* preview)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < preview->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = preview->topLevelItem(i);
            // Joins the action and the path columns: "copy →" and "newer.txt" become "copy →
            // newer.txt".
            rows.push_back((row->text(0) + QLatin1Char(' ') + row->text(1)).toStdString());
        }
        return rows;
    }

    TempDir left;
    TempDir right;
};

} // namespace

TEST_F(FolderSyncTest, CompareFoldersMarksAndSelectsWhatDiffers)
{
    window->compare_folders();
    ASSERT_TRUE(wait_for([&] { return !window->folder_compare()->running(); }));
    // The two on the left are only-left.txt and the folder sub. Its content, sub/deep.txt, is not
    // counted separately.
    EXPECT_EQ(window->status_text.get(),
              "Compared: 2 only on the left, 1 only on the right, 1 newer on the left, 1 the same");
    Panel& l = window->left();
    Panel& r = window->right();
    EXPECT_EQ(mark(l, "only-left.txt"), CompareMark::only_here);
    EXPECT_EQ(mark(l, "sub"), CompareMark::only_here);
    EXPECT_EQ(mark(l, "newer.txt"), CompareMark::newer_here);
    EXPECT_EQ(mark(r, "newer.txt"), CompareMark::older_here);
    EXPECT_EQ(mark(r, "only-right.txt"), CompareMark::only_here);
    EXPECT_EQ(mark(l, "same.txt"), CompareMark::same);
    // The folder comes before the files. Equal files stay unselected, while newer.txt is selected
    // on both sides, on the right as the older copy.
    EXPECT_EQ(l.selected_names(), (std::vector<std::string>{"sub", "newer.txt", "only-left.txt"}));
    EXPECT_EQ(r.selected_names(), (std::vector<std::string>{"newer.txt", "only-right.txt"}));
    // The row number is the distance between the found row and row 0, which relies on the model
    // keeping its rows in one contiguous array.
    const QModelIndex cell = l.model()->index(static_cast<int>(l.model()->find("newer.txt") - &l.model()->row(0)), 0);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), QStringLiteral("Newer here"));
    EXPECT_TRUE(cell.data(Qt::BackgroundRole).isValid());

    // The next listing clears the marks.
    window->refresh_left_panel();
    EXPECT_EQ(mark(l, "newer.txt"), CompareMark::none);
    EXPECT_EQ(mark(r, "newer.txt"), CompareMark::older_here) << "the other panel keeps its own until it is listed";
}

TEST_F(FolderSyncTest, SynchronizeShowsThePreviewFirstAndASecondRunHasNothingToDo)
{
    window->synchronize_folders();
    SyncDialog* dialog = window->sync_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Synchronize Folders"));
    dialog->set_delete_extras(true);
    dialog->compare();
    ASSERT_TRUE(wait_for([&] { return !dialog->busy(); }));
    // Rows follow the relative path, so sub/ is created before the file that goes into it. The
    // equal same.txt has no row.
    EXPECT_EQ(preview_rows(dialog->preview()),
              (std::vector<std::string>{"copy → newer.txt", "copy → only-left.txt", "delete right only-right.txt",
                                        "copy → sub/", "copy → sub/deep.txt"}));
    EXPECT_TRUE(fs::exists(right / "only-right.txt")) << "nothing runs before Synchronize";

    // An unticked action does not run.
    dialog->preview()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    dialog->synchronize();
    ASSERT_TRUE(wait_for([&] { return !dialog->busy(); }));
    // Five rows were planned and one was unticked, which leaves four.
    EXPECT_EQ(dialog->status_text(), QStringLiteral("Synchronized: 4 done."));
    EXPECT_TRUE(fs::exists(right / "only-right.txt"));
    EXPECT_TRUE(fs::exists(right / "sub/deep.txt"));
    EXPECT_EQ(read_file(right / "newer.txt"), "edited on the left");

    // The copied entries now compare as the same, so the deletion that was held back is all that
    // remains.
    dialog->compare();
    ASSERT_TRUE(wait_for([&] { return !dialog->busy(); }));
    EXPECT_EQ(preview_rows(dialog->preview()), (std::vector<std::string>{"delete right only-right.txt"}));
    dialog->set_delete_extras(false);
    dialog->compare();
    ASSERT_TRUE(wait_for([&] { return !dialog->busy(); }));
    EXPECT_EQ(preview_rows(dialog->preview()), (std::vector<std::string>{"skip only-right.txt"}));
    // The five are same.txt, newer.txt, only-left.txt, sub/ and sub/deep.txt: unlike Compare
    // Folders, this count includes the content of subfolders.
    EXPECT_TRUE(dialog->status_text().startsWith(QStringLiteral("Nothing to do: 5 the same")))
        << dialog->status_text().toStdString();
}
