// File ▸ Show Trash on real widgets: what Delete moved there is listed with where it came
// from, and Restore, Delete Permanently and Empty Trash act on it (the last two asking).
#include "../support/qt_wait.h"
#include "../support/window_fixture.h"

#include "ui/trash/trash_window.h"

#include <QMainWindow>
#include <QTreeWidget>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

// Each test starts from four items already in the trash: SetUp fills a temporary folder, shows it
// in the left panel, selects the entries and moves them with the window's own command. The tests
// then open the trash window, pick rows by name and act on them, checking both the window's item
// list and the files on disk. Where an action asks first, the reply is put in prompts->answers
// before the call.
class TrashWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
        for (const char* name : {"keep.txt", "gone.txt", "later.txt"})
            work.file(name, name);
        work.file("tree/inner.txt", "inner");
        window->left_path.set(work.str());
        window->refresh_left_panel();
        // The files must exist before the refresh, and the refresh must come before this
        // selection, which is made among the rows the panel has loaded. The folder counts as one
        // item, so the status says 4 and does not add inner.txt.
        select(window->left_tree, {"keep.txt", "gone.txt", "later.txt", "tree"});
        window->move_to_trash(window->left());
        EXPECT_EQ(window->status_text.get(), "Moved 4 items to the Trash");
    }
    TrashWindow* trash_window()
    {
        // The window is looked up among the root's descendants, so the result is null if
        // show_trash put none there.
        window->show_trash();
        return window->root->findChild<TrashWindow*>();
    }
    void select_rows(TrashWindow* trash, const std::vector<QString>& names)
    {
        // Clearing first keeps rows picked by an earlier call out of the next action. Names are
        // compared with the whole of column 0, so a folder needs its slash, as in "tree/"; a name
        // without a row selects nothing and reports no error.
        trash->list()->clearSelection();
        for (int i = 0; i < trash->list()->topLevelItemCount(); ++i)
            for (const QString& name : names)
                if (trash->list()->topLevelItem(i)->text(0) == name)
                    trash->list()->topLevelItem(i)->setSelected(true);
    }
    std::vector<QString> rows(TrashWindow* trash)
    {
        std::vector<QString> names;
        for (int i = 0; i < trash->list()->topLevelItemCount(); ++i)
            names.push_back(trash->list()->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                            trash->list()->topLevelItem(i)->text(1));
        // Sorted so that the expected lists do not depend on the order in which the window shows
        // its rows.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir work;
};

} // namespace

TEST_F(TrashWindowTest, ListsRestoresAndRemovesWhatDeleteMovedThere)
{
    TrashWindow* trash = trash_window();
    ASSERT_NE(trash, nullptr);
    const QString folder = QString::fromStdString(work.str());
    EXPECT_EQ(rows(trash), (std::vector<QString>{QStringLiteral("gone.txt ") + folder,
                                                 QStringLiteral("keep.txt ") + folder,
                                                 QStringLiteral("later.txt ") + folder,
                                                 QStringLiteral("tree/ ") + folder}));

    // Restore puts items back, a folder with what it held; the panel shows them.
    select_rows(trash, {QStringLiteral("keep.txt"), QStringLiteral("tree/")});
    trash->restore_selected();
    EXPECT_TRUE(fs::exists(work / "keep.txt"));
    EXPECT_TRUE(fs::exists(work / "tree/inner.txt"));
    // The test does not refresh the panel itself, so the restore has to do it for this lookup to
    // succeed.
    EXPECT_NE(window->left().model()->find("keep.txt"), nullptr);

    // A place taken meanwhile is asked about: restored beside it under another name.
    work.file("later.txt", "a new file of that name");
    select_rows(trash, {QStringLiteral("later.txt")});
    prompts->answers = {true};
    trash->restore_selected();
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Restore"));
    EXPECT_TRUE(fs::exists(work / "later (2).txt"));

    // Delete Permanently asks first; No keeps the item.
    select_rows(trash, {QStringLiteral("gone.txt")});
    prompts->answers = {false};
    trash->delete_selected();
    // Three of the four items have been restored by now, so only gone.txt is left: a refusal keeps
    // the count at 1 and a yes brings it to 0.
    EXPECT_EQ(trash->items().size(), 1u);
    prompts->answers = {true};
    trash->delete_selected();
    EXPECT_TRUE(trash->items().empty());
    EXPECT_FALSE(fs::exists(work / "gone.txt"));
}

TEST_F(TrashWindowTest, EmptyTrashAsksFirst)
{
    TrashWindow* trash = trash_window();
    ASSERT_EQ(trash->items().size(), 4u);
    prompts->answers = {false};
    trash->empty();
    EXPECT_EQ(trash->items().size(), 4u);
    prompts->answers = {true};
    trash->empty();
    EXPECT_TRUE(trash->items().empty());
    EXPECT_TRUE(prompts->cautious.size() >= 2u) << "both questions default to No";
}
