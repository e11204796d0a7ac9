// Archives as folders in a real window: Enter goes in, Backspace goes up and out, F5
// copies members into the other panel, F3 views a member, changes are refused, Alt+F5
// packs the selection, a damaged archive leaves the panel where it was.
#include "window_fixture.h"
#include "qt_wait.h"

#include "archive_builder.h"
#include "jobs/archive/archive_catalog.h"
#include "ui/archive/pack_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/panel/panel.h"
#include "ui/viewer/viewer_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using namespace qvl::ui;
namespace fs = std::filesystem;

// Runs the left panel of a real window through a folder that holds docs.tar.gz and report.txt,
// with an empty folder on the right. Keys go to the left tree, and work that finishes later is
// awaited with wait_for on a listed path, a dialog or the status text before anything is checked.
// Tests that need the archive open call enter_archive(), after which paths inside it are the
// archive's own path with the member path appended. Boxes the window would show are read from the
// fixture's prompts.
class ArchivePanelTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        archive = (left_dir / "docs.tar.gz").string();
        // Built before the window opens, so that the first listing already has the row
        // enter_archive() selects. The members name files only, yet the tests expect rows for the
        // folders inner and deep.
        build_archive(archive, TestFormat::tar_gz,
                      {{"inner/a.txt", "alpha"}, {"inner/deep/b.txt", "bravo"}, {"top.txt", "top level"}});
        left_dir.file("report.txt", "quarterly");
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // window that was not shown.
        ASSERT_TRUE(show_window_on(left_dir.str(), right_dir.str()));
    }

    Panel& panel() { return window->left(); }
    QTreeView* list() { return window->left_tree; }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(list(), key, modifiers); }
    // With no row under the cursor this gives "(none)", so a comparison fails with readable text.
    std::string cursor() { return panel().cursor_name().value_or("(none)"); }

    // Enter on the archive's row, then waits for its root.
    void enter_archive()
    {
        panel().select_name("docs.tar.gz");
        key(Qt::Key_Return);
        // ASSERT in a helper returns from the helper only: after a timeout the calling test goes
        // on, and its later checks fail too.
        ASSERT_TRUE(wait_for([&] { return panel().listed_path() == archive; })) << window->status_text.get();
    }

    TempDir left_dir;
    TempDir right_dir;
    std::string archive;
};

TEST_F(ArchivePanelTest, EnterListsTheArchiveAndUpLeavesItOnItsRow)
{
    enter_archive();
    EXPECT_EQ(window->left_path.get(), archive);
    EXPECT_EQ(names(list()), (std::vector<std::string>{"inner", "top.txt"}));
    const auto* top = window->left().model()->find("top.txt");
    ASSERT_NE(top, nullptr);
    // "top level" is 9 bytes long, the size of the member itself and not of its packed form.
    EXPECT_EQ(top->size, 9u);
    EXPECT_EQ(std::string(top->permissions.view()), "-rw-r--r--");

    panel().select_name("inner");
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return panel().listed_path() == archive + "/inner"; }));
    EXPECT_EQ(window->left_path.get(), archive + "/inner");
    // Folders come before files: deep precedes a.txt although a sorts before d.
    EXPECT_EQ(names(list()), (std::vector<std::string>{"deep", "a.txt"}));

    key(Qt::Key_Backspace);
    ASSERT_TRUE(wait_for([&] { return panel().listed_path() == archive; }));
    // Going up puts the cursor on the folder just left, here inner, and one level further up on
    // the archive's own row.
    EXPECT_EQ(cursor(), "inner");

    key(Qt::Key_Backspace);
    ASSERT_TRUE(wait_for([&] { return panel().listed_path() == left_dir.str(); }));
    EXPECT_EQ(cursor(), "docs.tar.gz");
    EXPECT_EQ(window->left_path.get(), left_dir.str());
    // The local folder is back with its commands.
    EXPECT_TRUE(panel().source().can_open_files());
}

TEST_F(ArchivePanelTest, F5CopiesMembersIntoTheOtherPanel)
{
    enter_archive();
    select(list(), {"inner", "top.txt"});
    key(Qt::Key_F5);
    CopyConfirmDialog* confirm = nullptr;
    // The lambda stores the dialog for the steps below and tests it for null before asking whether
    // it is visible, as it may not exist during the first polls.
    ASSERT_TRUE(wait_for([&] { return (confirm = window->root->findChild<CopyConfirmDialog*>()) && confirm->isVisible(); }));
    EXPECT_EQ(confirm->destination(), right_dir.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    // The right folder began empty, so two rows mean that inner and top.txt have arrived and the
    // panel has been listed again.
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 2; })) << window->status_text.get();
    EXPECT_EQ(read_file(right_dir / "inner/deep/b.txt"), "bravo");
    EXPECT_EQ(read_file(right_dir / "top.txt"), "top level");
    // Three files are inner/a.txt, inner/deep/b.txt and top.txt; folders are not counted. rfind
    // from position 0 tests the prefix only, leaving the rest of the line free.
    EXPECT_TRUE(wait_for([&] { return window->status_text.get().rfind("Copied 3 files", 0) == 0; }))
        << window->status_text.get();

    // F6 copies as well: the archive is read-only, and the status line says so.
    fs::remove_all(right_dir / "inner");
    // With the first copies gone, F6 meets no name conflict, and finding top.txt again later
    // proves that the second run wrote it.
    fs::remove(right_dir / "top.txt");
    list()->setFocus();
    QApplication::processEvents();
    key(Qt::Key_F6);
    confirm = nullptr;
    ASSERT_TRUE(wait_for([&] {
        // The dialog of the F5 run may still be a child of the root, so findChild could return
        // that one; the loop takes a visible dialog instead.
        for (auto* candidate : window->root->findChildren<CopyConfirmDialog*>())
            if (candidate->isVisible())
                confirm = candidate;
        return confirm != nullptr;
    }));
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return window->status_text.get().find("read-only") != std::string::npos; }))
        << window->status_text.get();
    EXPECT_EQ(read_file(right_dir / "top.txt"), "top level");
    // Both rows are still listed in the archive, so F6 took nothing out of it.
    EXPECT_EQ(names(list()), (std::vector<std::string>{"inner", "top.txt"}));

    // Into the archive: refused.
    window->right_tree->setFocus();
    // The left panel is still inside the archive, which makes it the destination of this F5.
    select(window->right_tree, {"top.txt"});
    QTest::keyClick(window->right_tree, Qt::Key_F5);
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back().text, QStringLiteral("The archive is read-only."));
}

TEST_F(ArchivePanelTest, ChangesInsideAreRefused)
{
    enter_archive();
    panel().select_name("top.txt");
    for (const auto& [pressed, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_F7, Qt::NoModifier}, {Qt::Key_F2, Qt::NoModifier}, {Qt::Key_Delete, Qt::ShiftModifier},
             {Qt::Key_F8, Qt::NoModifier}}) {
        // Counting from the state before the key shows that each key brings exactly one box: a
        // question followed by a refusal would add two and fail.
        const std::size_t before = prompts->shown.size();
        key(pressed, modifiers);
        ASSERT_EQ(prompts->shown.size(), before + 1) << pressed;
        EXPECT_EQ(prompts->shown.back().text, QStringLiteral("The archive is read-only.")) << pressed;
    }
    EXPECT_EQ(names(list()), (std::vector<std::string>{"inner", "top.txt"}));
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(ArchivePanelTest, F3ViewsAMemberFromAPrivateCopy)
{
    enter_archive();
    panel().select_name("top.txt");
    key(Qt::Key_F3);
    ViewerWindow* viewer = nullptr;
    ASSERT_TRUE(wait_for([&] { return (viewer = window->root->findChild<ViewerWindow*>()) != nullptr; }))
        << window->status_text.get();
    const fs::path cache = home / ".cache/qvl/view";
    ASSERT_TRUE(fs::exists(cache));
    std::vector<fs::path> copies;
    for (const auto& folder : fs::directory_iterator(cache))
        copies.push_back(folder.path());
    ASSERT_EQ(copies.size(), 1u);
    // The mask keeps the nine permission bits, which must equal 0700: a folder with mode 0755
    // would fail because group and others could read it.
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read_file(copies[0] / "top.txt"), "top level");
    // The private folder lives as long as the viewer. Deleting the viewer also takes it off its
    // parent's child list, so the window does not delete it again; the path in copies stays usable
    // for the check.
    delete viewer;
    EXPECT_FALSE(fs::exists(copies[0]));
}

TEST_F(ArchivePanelTest, AltF5PacksTheSelectionIntoTheOtherPanel)
{
    panel().select_name("report.txt");
    key(Qt::Key_F5, Qt::AltModifier);
    PackDialog* dialog = nullptr;
    ASSERT_TRUE(wait_for([&] { return (dialog = window->root->findChild<PackDialog*>()) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Pack"));
    EXPECT_EQ(dialog->name_edit()->text(), QStringLiteral("report.txt.zip"));
    // Changing the format swaps the ending and keeps the rest: report.txt.zip becomes
    // report.txt.tar.gz, not report.txt.zip.tar.gz.
    dialog->format_box()->setCurrentIndex(1);
    EXPECT_EQ(dialog->name_edit()->text(), QStringLiteral("report.txt.tar.gz"));
    dialog->accept();
    const fs::path packed = right_dir / "report.txt.tar.gz";
    ASSERT_TRUE(wait_for([&] {
        return std::find(names(window->right_tree).begin(), names(window->right_tree).end(), "report.txt.tar.gz")
            != names(window->right_tree).end();
    })) << window->status_text.get();
    std::string error;
    // Reading the result back through the catalog shows that it is a readable archive, not merely
    // a file of the right name.
    const auto catalog = qvl::archive::ArchiveCatalog::read(packed.string(), error);
    ASSERT_TRUE(catalog) << error;
    ASSERT_NE(catalog->find("report.txt"), nullptr);
    EXPECT_EQ(catalog->find("report.txt")->size, 9u);
    // The whole tree is compared, so a temporary file left beside the archive would fail here.
    EXPECT_EQ(tree_of(right_dir.path()), std::set<std::string>{"report.txt.tar.gz"});
}

TEST_F(ArchivePanelTest, ADamagedArchiveSaysSoAndThePanelStays)
{
    // 4000 bytes of x under a .zip name: the name alone is enough for Enter to try it as an
    // archive, and the content then fails. The file is new since the first listing, hence the
    // refresh before its row is selected.
    left_dir.file("broken.zip", std::string(4000, 'x'));
    window->refresh_left_panel();
    panel().select_name("broken.zip");
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return !prompts->shown.empty(); }));
    EXPECT_EQ(prompts->shown.back().kind, "error");
    EXPECT_TRUE(prompts->shown.back().text.startsWith(QStringLiteral("broken.zip cannot be opened as an archive")))
        << prompts->shown.back().text.toStdString();
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    EXPECT_EQ(window->left_path.get(), left_dir.str());
    EXPECT_TRUE(panel().source().can_open_files());
}

TEST_F(ArchivePanelTest, ATabLeavesAnArchiveForTheFolderThatHoldsIt)
{
    // The second tab is the one that enters the archive, so the first Ctrl+Tab goes to the tab
    // still on the local folder and the next one returns.
    key(Qt::Key_T, Qt::ControlModifier);
    enter_archive();
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    EXPECT_EQ(names(list()), (std::vector<std::string>{"docs.tar.gz", "report.txt"}));
    // Back in the tab that was inside the archive: the folder that holds it.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(panel().listed_path(), left_dir.str());
    prompts->texts = {QStringLiteral("new")};
    key(Qt::Key_F7); // no longer read-only
    EXPECT_TRUE(std::filesystem::is_directory(left_dir / "new"));
}
