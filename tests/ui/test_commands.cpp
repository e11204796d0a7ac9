// New Folder and Delete on the left panel.
#include "window_fixture.h"

#include <QMainWindow>

using namespace qvl::ui;

// Calls the window's New Folder and Delete operations directly and compares the disk, the listed
// rows, the status line and the recorded prompts. Each test starts with the left panel on an empty
// temporary folder, so files made later need a refresh before they can be selected. Answers are
// queued in prompts before the command that asks for them.
class CommandTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
        window->left_path.set(work.str());
        window->refresh_left_panel();
    }
    std::vector<std::string> listed() { return names(window->left_tree); }

    TempDir work;
};

TEST_F(CommandTest, NewFolderCancelledOrEmptyDoesNothing)
{
    window->status_text.set("before");
    // One entry is used per call, in order: nullopt is the cancelled box, the empty string an
    // accepted box with nothing typed.
    prompts->texts = {std::nullopt, QString()};
    window->new_folder();
    window->new_folder();
    EXPECT_EQ(prompts->count("text"), 2u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("New Folder"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Enter folder name:"));
    // The text set at the start is still there, so neither call wrote to the status line.
    EXPECT_EQ(window->status_text.get(), "before");
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

struct NewFolderCase {
    const char* typed;
    const char* created;  // relative path expected to be a folder afterwards
    bool listed;          // whether the new row shows in the refreshed list
};

class NewFolderTest : public CommandTest, public testing::WithParamInterface<NewFolderCase> {};

TEST_P(NewFolderTest, CreatesTheFolderAndReportsTheNameAsTyped)
{
    prompts->texts = {QString::fromUtf8(GetParam().typed)};
    window->new_folder();
    EXPECT_TRUE(std::filesystem::is_directory(work / GetParam().created));
    EXPECT_EQ(window->status_text.get(), std::string("Created folder: ") + GetParam().typed);
    const auto rows = listed();
    // The panel lists one level, so only the first component can have a row: for a/b that is a,
    // while the folder check above covers the full path.
    const std::string first = std::filesystem::path(GetParam().created).begin()->string();
    // Compares found with expected, so a row that should be absent is tested too: .secret exists
    // on disk, has no row, and false equals false.
    EXPECT_EQ(std::find(rows.begin(), rows.end(), first) != rows.end(), GetParam().listed);
    EXPECT_EQ(prompts->count("error"), 0u);
}

// The cases cover a nested path whose parent is missing, a hidden name, outer spaces that must not
// be trimmed, and a name with two-byte UTF-8 characters.
INSTANTIATE_TEST_SUITE_P(Names, NewFolderTest,
                         testing::Values(NewFolderCase{"Projects", "Projects", true},
                                         NewFolderCase{"a/b", "a/b", true},
                                         NewFolderCase{".secret", ".secret", false},
                                         NewFolderCase{"  spaced  ", "  spaced  ", true},
                                         NewFolderCase{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true}));

TEST_F(CommandTest, NewFolderOverAnExistingFolderOrFileFails)
{
    work.dir("kept");
    work.file("plain", "x");
    prompts->texts = {QStringLiteral("kept"), QStringLiteral("plain")};
    window->status_text.set("before");
    testing::internal::CaptureStdout();
    window->new_folder(); // an existing folder is no success either
    // The output of the first call is dropped. The capture still has to end here, because
    // GoogleTest allows one stdout capture at a time and another starts below.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(prompts->count("error"), 1u);
    EXPECT_EQ(prompts->shown.back().text, QStringLiteral("Failed to create folder: kept\nan entry of that name already exists"));
    EXPECT_EQ(window->status_text.get(), "before");
    testing::internal::CaptureStdout();
    window->new_folder();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error creating directory " + work.str() + "/plain: "), std::string::npos);
    ASSERT_EQ(prompts->count("error"), 2u);
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Error"));
    // Only the start is compared, as the line after it carries the reason for the failure.
    EXPECT_TRUE(prompts->shown.back().text.startsWith(QStringLiteral("Failed to create folder: plain\n")));
    EXPECT_EQ(window->status_text.get(), "before");
}

TEST_F(CommandTest, DeleteWithoutALeftSelectionWarns)
{
    work.file("x", "1");
    window->right_path.set(work.str());
    window->refresh_right_panel();
    // The right panel shows the same folder and has x selected, but the left one is active and has
    // no selection. Taking the right one's selection would bring a question instead of this
    // warning.
    select(window->right_tree, {"x"});
    window->delete_selected();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "warning");
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("No Selection"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Please select files to delete"));
    EXPECT_TRUE(std::filesystem::exists(work / "x"));
}

TEST_F(CommandTest, DeleteAnsweredNoChangesNothing)
{
    work.file("x", "1");
    window->refresh_left_panel();
    select(window->left_tree, {"x"});
    window->status_text.set("before");
    prompts->answers = {false};
    window->delete_selected();
    EXPECT_EQ(prompts->shown.at(0).title, QStringLiteral("Confirm Delete"));
    // The first line stays; the entry deleted is named below it, and that it is for good.
    EXPECT_EQ(prompts->shown.at(0).text,
              QStringLiteral("Are you sure you want to delete selected items?\n\nx\n\nThis cannot be undone."));
    EXPECT_TRUE(std::filesystem::exists(work / "x"));
    EXPECT_EQ(window->status_text.get(), "before");
}

TEST_F(CommandTest, DeleteGoesOnAfterAFailureAndListsOnce)
{
    const TempDir outside;
    outside.file("keep/me", "1");
    work.file("a", "1");
    // The link sits between a and c in the selection, so c being gone afterwards shows that the
    // failure did not end the run.
    work.link("b", (outside / "keep").string()); // a link to a folder cannot be deleted
    work.dir("c/deep/er");
    work.file("c/deep/er/file", "1");
    window->refresh_left_panel();
    select(window->left_tree, {"a", "b", "c"});
    prompts->answers = {true};
    testing::internal::CaptureStdout();
    window->delete_selected();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(work / "a"));
    // is_symlink looks at the link itself. Together with the check on keep/me it shows that
    // neither the link nor the folder it points to was touched.
    EXPECT_TRUE(std::filesystem::is_symlink(work / "b"));
    EXPECT_FALSE(std::filesystem::exists(work / "c"));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep/me"));
    ASSERT_EQ(prompts->count("error"), 1u);
    EXPECT_EQ(prompts->shown.back().text, QStringLiteral("Failed to delete: b"));
    EXPECT_EQ(listed(), std::vector<std::string>{"b"});
    // The count is put in without adapting the word, so one entry reads "1 items".
    EXPECT_EQ(window->status_text.get(), "Listed 1 items in " + work.str());
    EXPECT_TRUE(window->left_tree->selectionModel()->selectedRows().isEmpty());
}

TEST_F(CommandTest, DeleteActsOnTheListedFolderNotOnTypedText)
{
    const TempDir other;
    work.file("same-name", "listed");
    other.file("same-name", "typed");
    window->refresh_left_panel();
    select(window->left_tree, {"same-name"});
    // Setting the path changes the text only; the panel goes on listing work until it is
    // refreshed. Both folders hold same-name, so a delete that built its path from the text would
    // remove the wrong file without an error.
    window->left_path.set(other.str()); // typed, Return not pressed
    prompts->answers = {true};
    window->delete_selected();
    EXPECT_FALSE(std::filesystem::exists(work / "same-name"));
    EXPECT_TRUE(std::filesystem::exists(other / "same-name"));
}

TEST_F(CommandTest, DeleteOfANameThatIsNotUtf8RemovesExactlyThatEntry)
{
    const std::string latin1 = "caf\xe9";
    // The byte e9 alone is not valid UTF-8 and is displayed as U+FFFD, whose UTF-8 form is ef bf
    // bd. Both rows thus look the same on screen, and a delete that went by the displayed text
    // would hit this file instead of the selected one.
    const std::string lookalike = "caf\xef\xbf\xbd";
    work.file(latin1, "1");
    work.file(lookalike, "2");
    window->refresh_left_panel();
    select(window->left_tree, {latin1});
    prompts->answers = {true};
    window->delete_selected();
    EXPECT_FALSE(std::filesystem::exists(work / latin1));
    EXPECT_TRUE(std::filesystem::exists(work / lookalike));
}
