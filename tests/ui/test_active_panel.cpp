// The active panel: which one it is, that every command follows it, the Delete
// confirmation, Rename, Delete as a job, and the window's safety while work runs.
#include "window_fixture.h"
#include "qt_wait.h"

#include "ui/jobs/conflict_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/panel/panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qvl::ui;

using qvl::ui::JobProgressDialog;
using qvl::ui::Panel;

namespace {

// Clicks the empty space below the rows of a panel's list.
void click_empty_space(Panel& panel)
{
    QWidget* viewport = panel.tree()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));
}

} // namespace

class ActivePanelTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        left_dir.file("left.txt", "L");
        left_dir.dir("left folder/inner");
        right_dir.file("right.txt", "R");
        right_dir.dir("right folder/inner");
        open_window();
        window->root->resize(1200, 800);
        window->root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root));
        window->left_path.set(left_dir.str());
        window->refresh_left_panel();
        window->right_path.set(right_dir.str());
        window->refresh_right_panel();
    }

    Panel& side(bool right) { return right ? window->right() : window->left(); }

    TempDir left_dir;
    TempDir right_dir;
};

TEST_F(ActivePanelTest, TheActivePanelMovesWithFocusAndClicksAndIsShown)
{
    // The left panel starts active, and only the active one is drawn as such.
    EXPECT_EQ(&window->active_panel(), &window->left());
    EXPECT_TRUE(window->left().frame()->active());
    EXPECT_FALSE(window->right().frame()->active());

    click_empty_space(window->right());
    EXPECT_EQ(&window->active_panel(), &window->right());
    EXPECT_TRUE(window->right().frame()->active());
    EXPECT_FALSE(window->left().frame()->active());

    QTest::mouseClick(window->left().frame()->path_entry(), Qt::LeftButton);
    EXPECT_EQ(&window->active_panel(), &window->left());

    // A click on the frame's title, which takes no focus, counts too.
    QTest::mouseClick(window->right().frame(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(&window->active_panel(), &window->right());

    window->left_tree->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(&window->active_panel(), &window->left());

    // Selecting rows without focus or a click does not move it.
    select(window->right_tree, {"right.txt"});
    EXPECT_EQ(&window->active_panel(), &window->left());
}

// Moving the active panel back and forth restyles the frames both ways: an inactive frame
// looks exactly as it did before it was ever active, and only the active title is bold.
TEST_F(ActivePanelTest, AFrameLooksTheSameEachTimeItIsInactive)
{
    PanelFrame* right = window->right().frame();
    const QImage never_active = right->grab().toImage();
    EXPECT_FALSE(right->font().bold());
    EXPECT_TRUE(window->left().frame()->font().bold());

    click_empty_space(window->right());
    ASSERT_TRUE(right->active());
    EXPECT_TRUE(right->font().bold());
    EXPECT_FALSE(window->left().frame()->font().bold());
    EXPECT_NE(right->grab().toImage(), never_active);

    click_empty_space(window->left());
    ASSERT_FALSE(right->active());
    EXPECT_FALSE(right->font().bold());
    EXPECT_EQ(right->grab().toImage(), never_active);
}

TEST_F(ActivePanelTest, EachCommandActsOnTheActivePanelOnly)
{
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right panel active" : "left panel active");
        Panel& active = side(right);
        Panel& other = side(!right);
        const TempDir& active_dir = right ? right_dir : left_dir;
        const TempDir& other_dir = right ? left_dir : right_dir;
        click_empty_space(active);
        ASSERT_EQ(&window->active_panel(), &active);

        // New Folder.
        prompts->texts = {QStringLiteral("made")};
        window->new_folder();
        EXPECT_TRUE(std::filesystem::is_directory(active_dir / "made"));
        EXPECT_FALSE(std::filesystem::exists(other_dir / "made"));
        EXPECT_EQ(window->status_text.get(), "Created folder: made");

        // Rename, with a selection in both panels.
        select(other.tree(), {right ? "left.txt" : "right.txt"});
        select(active.tree(), {"made"});
        prompts->texts = {QStringLiteral("renamed")};
        window->rename_selected();
        EXPECT_TRUE(std::filesystem::is_directory(active_dir / "renamed"));
        EXPECT_EQ(window->status_text.get(), "Renamed made to renamed");

        // Delete, with a selection in both panels: only the active one's entry goes.
        select(other.tree(), {right ? "left.txt" : "right.txt"});
        select(active.tree(), {"renamed"});
        prompts->answers = {true};
        window->delete_selected();
        EXPECT_FALSE(std::filesystem::exists(active_dir / "renamed"));
        EXPECT_TRUE(std::filesystem::exists(other_dir / (right ? "left.txt" : "right.txt")));
        EXPECT_EQ(window->status_text.get(), "Listed 2 items in " + active_dir.str());

        // Up, then Home, then Refresh, through the toolbar's operations.
        const std::string other_path = other.path.get();
        window->go_up();
        EXPECT_EQ(active.path.get(), active_dir.path().parent_path().string());
        window->go_home();
        EXPECT_EQ(active.path.get(), home.str());
        active.path.set(active_dir.str());
        window->refresh_active_panel();
        EXPECT_EQ(active.listed_path(), active_dir.str());
        EXPECT_EQ(other.path.get(), other_path);

        // Copy goes into the other panel's folder.
        select(active.tree(), {right ? "right.txt" : "left.txt"});
        window->copy_selected();
        QApplication::processEvents();
        auto* confirm = window->root->findChild<qvl::ui::CopyConfirmDialog*>();
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->destination(), other_dir.str());
        confirm->reject();
        QApplication::processEvents();
    }
}

TEST_F(ActivePanelTest, DeleteConfirmationNamesWhatItDeletesAndDefaultsToNo)
{
    for (int i = 1; i <= 7; ++i)
        left_dir.file("file" + std::to_string(i), "x");
    window->refresh_left_panel();

    select(window->left_tree, {"left.txt"});
    window->delete_selected();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Confirm Delete"));
    EXPECT_EQ(prompts->shown[0].text,
              QStringLiteral("Are you sure you want to delete selected items?\n\nleft.txt\n\nThis cannot be undone."));
    EXPECT_EQ(prompts->cautious, std::vector<std::size_t>{0}); // asked with No as the default

    select(window->left_tree, {"file1", "file2", "file3", "file4", "file5", "file6", "file7"});
    window->delete_selected();
    EXPECT_EQ(prompts->shown[1].text, QStringLiteral("Are you sure you want to delete selected items?\n\n7 items:\n"
                                                     "file1\nfile2\nfile3\nfile4\nfile5\n\u2026\n\n"
                                                     "This cannot be undone."));
    EXPECT_TRUE(std::filesystem::exists(left_dir / "file7"));

    // A folder is named with what it holds, counted before the question.
    left_dir.file("big/a.txt", "a");
    left_dir.file("big/inner/b.txt", "b");
    left_dir.file("big/inner/deeper/c.txt", "c");
    window->refresh_left_panel();
    select(window->left_tree, {"big"});
    window->delete_selected();
    EXPECT_EQ(prompts->shown.back().text, QStringLiteral("Are you sure you want to delete selected items?\n\n"
                                                         "big (3 files in 2 folders)\n\nThis cannot be undone."));
    EXPECT_TRUE(std::filesystem::exists(left_dir / "big/inner/deeper/c.txt"));
}

TEST_F(ActivePanelTest, RenameNeverReplacesAndKeepsTheBytesOfANameThatIsNotUtf8)
{
    const std::string latin1 = "caf\xe9 menu";
    left_dir.file(latin1, "latin");
    window->refresh_left_panel();

    // A name taken by another entry is refused in a box; both entries stay as they were.
    select(window->left_tree, {"left.txt"});
    prompts->texts = {QStringLiteral("left folder")};
    window->rename_selected();
    ASSERT_EQ(prompts->count("error"), 1u);
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Rename"));
    EXPECT_TRUE(prompts->shown.back().text.contains(QStringLiteral("already exists"))) << prompts->shown.back().text.toStdString();
    EXPECT_EQ(read_file(left_dir / "left.txt"), "L");
    EXPECT_TRUE(std::filesystem::is_directory(left_dir / "left folder/inner"));

    // A name with a separator is refused before anything is tried.
    prompts->texts = {QStringLiteral("../escape")};
    window->rename_selected();
    EXPECT_EQ(prompts->count("error"), 2u);
    EXPECT_TRUE(std::filesystem::exists(left_dir / "left.txt"));

    // Changing one character of a Latin-1 name keeps every other byte.
    select(window->left_tree, {latin1});
    prompts->texts = {QStringLiteral("caf\uFFFD mend")};
    window->rename_selected();
    EXPECT_EQ(prompts->initial_texts.back(), QStringLiteral("caf\uFFFD menu"));
    EXPECT_EQ(read_file(left_dir / "caf\xe9 mend"), "latin");
    EXPECT_FALSE(std::filesystem::exists(left_dir / latin1));
    EXPECT_EQ(window->status_text.get(), "Renamed " + latin1 + " to caf\xe9 mend");
    EXPECT_EQ(window->left().selected_names(), std::vector<std::string>{"caf\xe9 mend"});

    // Cancel, or the name unchanged, does nothing.
    prompts->texts = {std::nullopt, QStringLiteral("caf\uFFFD mend")};
    window->rename_selected();
    window->rename_selected();
    EXPECT_EQ(prompts->count("error"), 2u);
    EXPECT_TRUE(std::filesystem::exists(left_dir / "caf\xe9 mend"));
}

TEST_F(ActivePanelTest, DeleteOfABigTreeShowsProgressAndCancelLeavesTheRestUntouched)
{
    for (int folder = 0; folder < 20; ++folder)
        for (int file = 0; file < 100; ++file)
            left_dir.file("tree/d" + std::to_string(folder) + "/f" + std::to_string(file), "content");
    window->refresh_left_panel();
    // The job holds after its first entry until the test has pressed Cancel.
    std::atomic<bool> release{false};
    window->left().removal_hook = [&release](const std::string&) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } released_at_the_end{release};
    select(window->left_tree, {"tree"});
    prompts->answers = {true};
    window->delete_selected();

    JobProgressDialog* progress = nullptr;
    ASSERT_TRUE(wait_for([&] {
        progress = window->root->findChild<JobProgressDialog*>();
        return progress && progress->isVisible();
    }));
    const auto labels = progress->findChildren<QLabel*>();
    ASSERT_TRUE(wait_for([&] {
        return std::any_of(labels.begin(), labels.end(),
                           [](QLabel* label) { return label->text() == QStringLiteral("1 of 2021"); });
    }));
    QTest::mouseClick(progress->cancel_button(), Qt::LeftButton);
    release = true;
    ASSERT_TRUE(wait_for([&] { return window->root->findChild<JobProgressDialog*>() == nullptr; }));

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(left_dir / "tree")) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(read_file(entry.path()), "content");
    }
    EXPECT_EQ(files, 1999u); // one removed before Cancel, every other one whole
    EXPECT_EQ(names(window->left_tree), (std::vector<std::string>{"left folder", "tree", "left.txt"}));
    EXPECT_EQ(window->status_text.get(), "Delete cancelled; 3 items remain in " + left_dir.str());
}

TEST_F(ActivePanelTest, QuittingWhileAJobRunsAsksFirst)
{
    // A copy that waits on its conflict question is a job still running.
    right_dir.file("left.txt", "older");
    select(window->left_tree, {"left.txt"});
    window->copy_selected();
    QApplication::processEvents();
    auto* confirm = window->root->findChild<qvl::ui::CopyConfirmDialog*>();
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    qvl::ui::ConflictDialog* conflict = nullptr;
    ASSERT_TRUE(wait_for([&] { return (conflict = window->root->findChild<qvl::ui::ConflictDialog*>()) != nullptr
                                   && conflict->isVisible(); }));
    auto* progress = window->root->findChild<JobProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(conflict->parentWidget(), progress); // the question above its progress dialog

    // No keeps the window and the work.
    prompts->answers = {false};
    window->on_closing();
    ASSERT_EQ(prompts->count("question"), 1u);
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Quit"));
    EXPECT_TRUE(window->root->isVisible());
    EXPECT_FALSE(progress->job_finished());
    EXPECT_FALSE(std::filesystem::exists(home / ".qvl/config.json"));

    // Yes cancels the work and closes.
    prompts->answers = {true};
    window->on_closing();
    EXPECT_TRUE(std::filesystem::exists(home / ".qvl/config.json"));
    EXPECT_EQ(read_file(right_dir / "left.txt"), "older");
}
