// File ▸ Rename Many on a real window: the dialog opens on the panel's selection with
// Ctrl+M, its preview follows the typing, a conflict keeps Rename disabled, a run renames
// on disk and puts the panel's cursor on the first renamed file, and Undo renames back.
// And Search Files with a regular expression for the names.
#include "../support/qt_wait.h"
#include "../support/window_fixture.h"
#include "remote_test_support.h"

#include "ui/jobs/search_dialog.h"
#include "ui/jobs/search_results_model.h"
#include "ui/rename/rename_many_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>

#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <fstream>
#include <set>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

// Fixture of the local cases. A case writes its files into `work`, calls show_folder() so that the
// left panel lists them, and opens the dialog with open_dialog(). It then checks both sides of a
// run: what the dialog promises through preview(), and what happened in the folder through
// on_disk().
class RenameManyTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
    }

    // Waits for a list with at least one name, because the listing may arrive after
    // refresh_left_panel() returns. The files must therefore exist before the call, and a
    // selection made after it finds them in the tree.
    void show_folder()
    {
        window->left_path.set(work.str());
        window->refresh_left_panel();
        ASSERT_TRUE(wait_for([&] { return !names(window->left_tree).empty(); }));
    }

    // Ctrl+M in the left list on `selected`.
    RenameManyDialog* open_dialog(const std::vector<std::string>& selected)
    {
        select(window->left_tree, selected);
        window->left_tree->setFocus();
        QTest::keyClick(window->left_tree, Qt::Key_M, Qt::ControlModifier);
        // findChild() looks through all descendants of the window and gives null when the key
        // opened nothing. EXPECT is used because ASSERT expands to a plain return, which a
        // function with a result cannot have; the callers therefore check the pointer again before
        // they use it.
        auto* dialog = window->root->findChild<RenameManyDialog*>();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Pairs of old name (column 0) and new name (column 1) in row order, so that one comparison
    // covers the whole table, including the number and order of its rows.
    static std::vector<std::pair<std::string, std::string>> preview(const RenameManyDialog& dialog)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        const auto* model = dialog.preview()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.emplace_back(model->index(row, 0).data().toString().toStdString(),
                              model->index(row, 1).data().toString().toStdString());
        return rows;
    }

    // The button must be enabled before the click: a disabled button ignores click(), running()
    // would stay false, and the wait would pass without any run. The wait ends when the dialog
    // stops running, which says nothing yet about the panel; cases that look at the panel's cursor
    // wait for it separately.
    static void run_and_wait(RenameManyDialog& dialog, QPushButton* button)
    {
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(wait_for([&] { return !dialog.running(); }));
    }

    // A set, since a directory iterator promises no order. Everything in the folder counts, so a
    // temporary name left by a run shows up as a surplus entry.
    std::set<std::string> on_disk() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(work.path()))
            found.insert(entry.path().filename().string());
        return found;
    }

    TempDir work;
};

TEST_F(RenameManyTest, PreviewConflictRunAndUndo)
{
    // Each file holds its own name, so its content still tells which file it was after a rename.
    // The size check at the end of this case uses that.
    for (const char* name : {"a.txt", "b.txt", "c.log", "keep.txt"})
        work.file(name, name);
    show_folder();
    RenameManyDialog* dialog = open_dialog({"a.txt", "b.txt", "c.log"});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename Many"));
    // The default mask puts name and extension together again, so old and new names are equal in
    // all rows and there is nothing to run.
    EXPECT_EQ(dialog->mask_edit()->text(), QStringLiteral("[N].[E]"));
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(preview(*dialog), (Rows{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.log", "c.log"}}));
    EXPECT_FALSE(dialog->rename_button()->isEnabled()); // nothing changes yet
    EXPECT_FALSE(dialog->undo_button()->isEnabled());

    // The preview follows each field.
    dialog->mask_edit()->setText(QStringLiteral("[C]_[N].[E]"));
    // Two digits pad the counter with a zero: row one has counter 1, shown as 01, and
    // "[C]_[N].[E]" makes 01_a.txt of a.txt.
    dialog->counter_digits()->setValue(2);
    EXPECT_EQ(preview(*dialog), (Rows{{"a.txt", "01_a.txt"}, {"b.txt", "02_b.txt"}, {"c.log", "03_c.log"}}));
    dialog->case_combo()->setCurrentText(QStringLiteral("UPPER CASE"));
    // The expression works on the name the mask has built, not on the old one. For row one,
    // 01_a.txt gives the groups 01 and a, "$2-$1" turns them around to a-01, and upper casing
    // makes A-01.TXT, extension included. As \w takes either case, the result is the same whether
    // the casing or the replacement comes first.
    dialog->search_edit()->setText(QStringLiteral("^(\\d+)_(\\w)"));
    dialog->replace_edit()->setText(QStringLiteral("$2-$1"));
    dialog->regex_box()->setChecked(true);
    EXPECT_EQ(preview(*dialog), (Rows{{"a.txt", "A-01.TXT"}, {"b.txt", "B-02.TXT"}, {"c.log", "C-03.LOG"}}));
    EXPECT_TRUE(dialog->rename_button()->isEnabled());
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("3 files will be renamed"));

    // An invalid expression, then a name that exists outside the batch: Rename is off.
    dialog->search_edit()->setText(QStringLiteral("("));
    EXPECT_FALSE(dialog->rename_button()->isEnabled());
    EXPECT_TRUE(dialog->status_label()->text().startsWith(QStringLiteral("Invalid regular expression")));
    // Puts the other fields back so that the mask alone decides the names below. The replacement
    // text "$2-$1" stays in its field, but with an empty search it changes nothing.
    dialog->regex_box()->setChecked(false);
    dialog->search_edit()->clear();
    dialog->case_combo()->setCurrentText(QStringLiteral("Unchanged"));
    // Both .txt files become keep.txt and c.log becomes keep.log. A keep.txt also exists in the
    // folder, yet the reason expected for the two rows is the clash within the batch, so that one
    // takes precedence.
    dialog->mask_edit()->setText(QStringLiteral("keep.[E]"));
    EXPECT_FALSE(dialog->rename_button()->isEnabled());
    // The pointer is used again after further edits below, so the case depends on the preview
    // updating one model and not setting a new one.
    const auto* model = dialog->preview()->model();
    for (int row : {0, 1}) {
        EXPECT_EQ(model->index(row, 1).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("Another selected file gets the same name"));
        EXPECT_TRUE(model->index(row, 0).data(Qt::BackgroundRole).isValid());
    }
    EXPECT_FALSE(model->index(2, 0).data(Qt::BackgroundRole).isValid()); // keep.log is free
    // The number covers both rows in conflict, while the text spells out a single name with its
    // reason.
    EXPECT_EQ(dialog->status_label()->text(),
              QStringLiteral("2 names cannot be used: keep.txt (Another selected file gets the same name)"));
    dialog->mask_edit()->setText(QStringLiteral("[N].[E]"));
    // Now a.txt alone contains an "a" and becomes keep.txt. No other row takes that name, so the
    // clash is with the unselected file on disk and the other reason must appear.
    dialog->search_edit()->setText(QStringLiteral("a"));
    dialog->replace_edit()->setText(QStringLiteral("keep"));
    EXPECT_FALSE(dialog->rename_button()->isEnabled());
    EXPECT_EQ(model->index(0, 1).data(Qt::ToolTipRole).toString(),
              QStringLiteral("A file of this name already exists in the folder"));
    EXPECT_EQ(dialog->status_label()->text(),
              QStringLiteral("1 name cannot be used: keep.txt (A file of this name already exists in the folder)"));

    // A plain rename, run.
    dialog->search_edit()->setText(QStringLiteral("c"));
    dialog->replace_edit()->setText(QStringLiteral("z"));
    // "c" occurs in c.log but in neither .txt name, so one row changes. Unchanged rows are not
    // part of the run, which is why the status below counts 1 of 1 and not 1 of 3.
    EXPECT_EQ(preview(*dialog), (Rows{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.log", "z.log"}}));
    run_and_wait(*dialog, dialog->rename_button());
    EXPECT_EQ(on_disk(), (std::set<std::string>{"a.txt", "b.txt", "z.log", "keep.txt"}));
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Renamed 1 of 1 files"));
    // The panel lists the folder again, with the cursor on the renamed file.
    ASSERT_TRUE(wait_for([&] { return window->left().current_name() == std::optional<std::string>("z.log"); }));
    EXPECT_TRUE(dialog->undo_button()->isEnabled());
    // The preview now starts from the new names.
    EXPECT_EQ(preview(*dialog)[2].first, "z.log");

    // Undo goes through the same running state as Rename, so the same helper waits for it.
    // Afterwards the button is off again: the run that was taken back cannot be undone twice.
    run_and_wait(*dialog, dialog->undo_button());
    EXPECT_EQ(on_disk(), (std::set<std::string>{"a.txt", "b.txt", "c.log", "keep.txt"}));
    EXPECT_FALSE(dialog->undo_button()->isEnabled());
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Renamed back 1 of 1 files"));
    ASSERT_TRUE(wait_for([&] { return window->left().current_name() == std::optional<std::string>("c.log"); }));
    // Five bytes is the length of "c.log", the text written at the start, so the original content
    // came back with the name.
    EXPECT_EQ(fs::file_size(work / "c.log"), 5u);
    dialog->close();
}

// Each new name is held by the other file of the batch. That must not count as a conflict, and
// renaming the files one after the other straight to their new names would run into the file still
// there.
TEST_F(RenameManyTest, ASwapByTheCounterThroughTheMenuEntry)
{
    work.file("1", "one");
    work.file("2", "two");
    show_folder();
    select(window->left_tree, {"1", "2"});
    // The entry is looked up by its text in the first menu of the bar, and a missing entry leaves
    // the pointer null for the check below. This covers the menu route, where the other local
    // cases use the key.
    QMenu* file_menu = window->root->menuBar()->actions().at(0)->menu();
    QAction* entry = nullptr;
    for (QAction* action : file_menu->actions())
        if (action->text() == QStringLiteral("Rename Many..."))
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    auto* dialog = window->root->findChild<RenameManyDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Counting down from 2: "1" becomes "2" and "2" becomes "1".
    dialog->mask_edit()->setText(QStringLiteral("[C]"));
    dialog->counter_start()->setValue(2);
    dialog->counter_step()->setValue(-1);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(preview(*dialog), (Rows{{"1", "2"}, {"2", "1"}}));
    run_and_wait(*dialog, dialog->rename_button());
    EXPECT_EQ(on_disk(), (std::set<std::string>{"1", "2"})); // no temporary name left
    // The two names are the same before and after the swap, so the listing alone could not tell a
    // swap from no change. The file now called "1" must hold what was written into "2".
    std::ifstream first(work / "1");
    std::string content;
    first >> content;
    EXPECT_EQ(content, "two");
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Renamed 2 of 2 files"));
    dialog->close();
}

// A larger batch there and back. It checks the complete set of names both ways and, through one
// file's content, that the counter was handed out in the panel's order.
TEST_F(RenameManyTest, TwoHundredFilesToAHolidaySeriesAndBack)
{
    std::set<std::string> before;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        // Gives IMG_7000.JPG to IMG_7199.JPG. All names have the same width, so sorting them as
        // text is the same as sorting by number.
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", 7000 + i);
        work.file(name, name);
        before.insert(name);
    }
    show_folder();
    RenameManyDialog* dialog = open_dialog(std::vector<std::string>(before.begin(), before.end()));
    ASSERT_NE(dialog, nullptr);
    dialog->mask_edit()->setText(QStringLiteral("holiday-[C].jpg"));
    // With three digits the counter runs from 001 to 200, the names the loop below builds on its
    // own for comparison.
    dialog->counter_digits()->setValue(3);
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("200 files will be renamed"));
    run_and_wait(*dialog, dialog->rename_button());
    std::set<std::string> after;
    for (int i = 1; i <= 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "holiday-%03d.jpg", i);
        after.insert(name);
    }
    EXPECT_EQ(on_disk(), after);
    // In the panel's order: IMG_7000.JPG became holiday-001.jpg.
    EXPECT_EQ(fs::file_size(work / "holiday-001.jpg"), std::string("IMG_7000.JPG").size());
    std::ifstream first(work / "holiday-001.jpg");
    std::string content;
    first >> content;
    EXPECT_EQ(content, "IMG_7000.JPG");
    ASSERT_TRUE(wait_for(
        [&] { return window->left().current_name() == std::optional<std::string>("holiday-001.jpg"); }));

    run_and_wait(*dialog, dialog->undo_button());
    EXPECT_EQ(on_disk(), before);
    dialog->close();
}

// A file vanishes between the preview and the run. The outcome fixed here is that nothing is
// renamed: "a" keeps its name although "a2" is free, and it is not listed as a failure; "b" is the
// one failure. With nothing renamed there is nothing to undo.
TEST_F(RenameManyTest, AFailureDuringTheRunIsListed)
{
    work.file("a", "a");
    work.file("b", "b");
    show_folder();
    RenameManyDialog* dialog = open_dialog({"a", "b"});
    ASSERT_NE(dialog, nullptr);
    dialog->mask_edit()->setText(QStringLiteral("[N]2"));
    fs::remove(work / "b"); // gone after the preview
    run_and_wait(*dialog, dialog->rename_button());
    EXPECT_EQ(on_disk(), (std::set<std::string>{"a"}));
    EXPECT_EQ(dialog->status_label()->text(),
              QStringLiteral("Renamed 0 of 2 files; 1 failure:\n%1: The file is no longer in the folder")
                  .arg(QString::fromStdString((work / "b").string())));
    EXPECT_FALSE(dialog->undo_button()->isEnabled());
    dialog->close();
}

// ---- In the right panel on the FTP and SFTP servers ---------------------------------

class RemoteRenameManyTest : public RenameManyTest, public testing::WithParamInterface<std::string> {
protected:
    // Creates the folder directly on the disk behind the server and then opens it through the
    // connection in the right panel. `served` is the path on this machine, `folder` the path the
    // server knows it by.
    void SetUp() override
    {
        // Set before the base class builds the window, and put back to false in TearDown().
        REMOTE_SUPPORT = true;
        RenameManyTest::SetUp();
        // Skipping here leaves SetUp() and the test body does not run, but GoogleTest still calls
        // TearDown(), which then meets a `served` that is empty.
        if (sftp() && ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
        // The process id keeps runs in parallel processes out of each other's folders.
        const std::string unique = "rename-many-" + std::to_string(::getpid());
        if (sftp()) {
            served = fs::path(ServerEnv::get()["SFTP_ROOT"]) / unique;
            folder = served.string();
        } else {
            folder = ServerEnv::get()["FTP_SCRATCH"] + "/" + unique;
            // The two parts are joined as text before they become a path: with operator/, a
            // `folder` starting with a slash would replace the root and not extend it.
            served = fs::path(ServerEnv::get()["FTP_ROOT"] + folder);
        }
        fs::create_directories(served);
        std::ofstream(served / "first.txt") << "first";
        std::ofstream(served / "second.txt") << "second";
        std::ofstream(served / "x-second.txt") << "outside";
        // The files were made by the user running the tests, while the renames are done by the
        // SFTP account. The folder itself must be handed over too, since renaming needs write
        // permission on the directory.
        if (sftp()) {
            const passwd* account = ::getpwnam(ServerEnv::get()["SFTP_USER"].c_str());
            ASSERT_NE(account, nullptr);
            for (const auto& entry : fs::directory_iterator(served))
                ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
            ASSERT_EQ(::chown(served.c_str(), account->pw_uid, account->pw_gid), 0);
        }
        window->root->show();
        // Set before the connection is opened, because the question comes up while connecting.
        prompts->answers = {true}; // the SFTP host key
        ConnectionInfo info = fixture_server(GetParam());
        info.name = *info.username + "@127.0.0.1";
        window->open_remote(info, folder);
        // Three items means that all files written above are listed, including the one that later
        // serves as the conflict.
        ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 3 items in " + folder; }))
            << window->status_text.get();
    }
    // The window goes first, so that nothing of it still uses the folder when it is removed. The
    // error_code form keeps a failed removal from throwing out of the clean-up.
    void TearDown() override
    {
        window.reset();
        std::error_code ignored;
        fs::remove_all(served, ignored);
        REMOTE_SUPPORT = false;
        RenameManyTest::TearDown();
    }
    bool sftp() const { return GetParam() == "sftp"; }
    // Reads the disk behind the server and not the panel, so it shows what the server did and not
    // what the window believes.
    std::set<std::string> served_names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(served))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path served;
    std::string folder;
};

TEST_P(RemoteRenameManyTest, RenamesOnTheServerAndUndoes)
{
    select(window->right_tree, {"first.txt", "second.txt"});
    window->right_tree->setFocus();
    QTest::keyClick(window->right_tree, Qt::Key_M, Qt::ControlModifier);
    auto* dialog = window->root->findChild<RenameManyDialog*>();
    ASSERT_NE(dialog, nullptr);

    // x-second.txt is on the server, outside the batch.
    dialog->mask_edit()->setText(QStringLiteral("x-[N].[E]"));
    EXPECT_FALSE(dialog->rename_button()->isEnabled());
    dialog->mask_edit()->setText(QStringLiteral("y-[N].[E]"));
    run_and_wait(*dialog, dialog->rename_button());
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Renamed 2 of 2 files"));
    EXPECT_EQ(served_names(), (std::set<std::string>{"y-first.txt", "y-second.txt", "x-second.txt"}));
    ASSERT_TRUE(wait_for([&] { return window->right().current_name() == std::optional<std::string>("y-first.txt"); }))
        << window->status_text.get();

    run_and_wait(*dialog, dialog->undo_button());
    EXPECT_EQ(served_names(), (std::set<std::string>{"first.txt", "second.txt", "x-second.txt"}));
    ASSERT_TRUE(wait_for([&] { return window->right().current_name() == std::optional<std::string>("first.txt"); }));
    dialog->close();
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteRenameManyTest, testing::Values("ftp", "sftp"));

// ---- Search Files with a regular expression for the names ---------------------------

std::set<std::string> result_names(const SearchDialog& dialog)
{
    // Names without their folders: a hit in "sub" appears under its plain name, and equal names
    // from different folders would count once.
    std::set<std::string> names;
    for (int row = 0; row < dialog.results()->rowCount(); ++row)
        names.insert(dialog.results()->result(row).name);
    return names;
}

void search(SearchDialog& dialog)
{
    // The spy must exist before start(), or a search that ends quickly could send its signal
    // unnoticed.
    QSignalSpy finished(&dialog, &SearchDialog::search_finished);
    dialog.start();
    ASSERT_TRUE(dialog.running());
    ASSERT_TRUE(wait_for([&] { return finished.count() > 0; }));
}

TEST(SearchFilesNames, ARegularExpressionIsFoundAnywhereInTheName)
{
    TempDir dir;
    for (const char* name : {"IMG_0001.jpg", "img_22.jpeg", "x-IMG_3.jpg", "IMG_.jpg", "notes.txt"})
        dir.file(name, "x");
    // One match lies in a subfolder, so the expected sets below also show that the search goes
    // down into folders.
    dir.file("sub/IMG_9.JPG", "x");
    SearchDialog dialog(dir.str(), nullptr);
    dialog.show();
    dialog.pattern_edit()->setText(QStringLiteral("^IMG_\\d+\\.jpe?g$"));

    // Off: a glob without wildcards, found as a plain part of names; none has it.
    search(dialog);
    EXPECT_TRUE(result_names(dialog).empty());

    // On: an expression, anywhere in the name, without case as the field is.
    dialog.regex_box()->setChecked(true);
    search(dialog);
    // IMG_.jpg has no digit, and x-IMG_3.jpg does not begin with IMG_. The img_22.jpeg hit needs
    // both the optional "e" and the search without case, IMG_9.JPG the latter.
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"IMG_0001.jpg", "img_22.jpeg", "IMG_9.JPG"}));
    // Without the anchors x-IMG_3.jpg is found too; IMG_.jpg still lacks the digit.
    dialog.pattern_edit()->setText(QStringLiteral("IMG_\\d"));
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"IMG_0001.jpg", "img_22.jpeg", "x-IMG_3.jpg", "IMG_9.JPG"}));
    // With case, img_22.jpeg drops out. IMG_9.JPG stays, because this expression no longer covers
    // the extension.
    dialog.match_case_box()->setChecked(true);
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"IMG_0001.jpg", "x-IMG_3.jpg", "IMG_9.JPG"}));

    // "*", the field's default, still finds every name.
    dialog.pattern_edit()->setText(QStringLiteral("*"));
    // The expression box is still checked here, although a lone "*" is no valid regular
    // expression.
    search(dialog);
    EXPECT_EQ(result_names(dialog).size(), 7u); // the six files and "sub"

    // An invalid expression is shown under the names field, and nothing starts.
    dialog.pattern_edit()->setText(QStringLiteral("IMG_("));
    // The label reacts to the typing, before any search is started. isVisible() can be true only
    // because the dialog was shown at the top.
    EXPECT_TRUE(dialog.name_error_label()->isVisible());
    EXPECT_EQ(dialog.name_error_label()->text(),
              QStringLiteral("Invalid regular expression: missing closing parenthesis at the end"));
    dialog.start();
    EXPECT_FALSE(dialog.running());
    dialog.regex_box()->setChecked(false);
    EXPECT_TRUE(dialog.name_error_label()->isHidden());
}

} // namespace
