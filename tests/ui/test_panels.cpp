// The two panels: listing, Return in the path field, double-click, Up, Home, Browse.
#include "window_fixture.h"

#include "checked_model.h"
#include "far_future_folder.h"
#include "qt_wait.h"

#include "jobs/file_manager.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvl::ui;

namespace {

void double_click_row(QTreeView* tree, int row)
{
    QApplication::processEvents();
    const QPoint centre = tree->visualRect(tree->model()->index(row, 0)).center();
    // A real double-click: press and release, then the double-click event.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centre);
}

void double_click_below_rows(QTreeView* tree)
{
    const QPoint empty(10, tree->viewport()->height() - 3);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, empty);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, empty);
}

void type_and_return(QLineEdit* entry, const QString& text)
{
    entry->clear();
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
}

} // namespace

class PanelTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        work.dir("alpha/inner");
        work.dir("Zeta");
        work.file("b.txt", "hello");
        work.file("A1", std::string(1536, 'x'));
        work.file(".hidden", "h");
        open_window();
        window->root->resize(1200, 800);
        window->root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root));
        window->left_path.set(work.str());
        window->refresh_left_panel();
    }
    PanelFrame* left() { return window->panel_of(window->left_tree); }
    PanelFrame* right() { return window->panel_of(window->right_tree); }

    TempDir work;
};

TEST_F(PanelTest, PanelsAreBuiltAsTheWindowDescribesThem)
{
    EXPECT_EQ(left()->title(), QStringLiteral("Local Files"));
    EXPECT_EQ(right()->title(), QStringLiteral("Remote/Local Files"));
    EXPECT_EQ(left()->browse_button()->text(), QStringLiteral("\U0001F4C1"));
    QTreeView* tree = window->left_tree;
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(tree->uniformRowHeights());
    EXPECT_TRUE(tree->header()->sectionsClickable()); // a click sorts by the column
    EXPECT_EQ(tree->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(tree->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
    EXPECT_EQ(tree->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified"));
    EXPECT_EQ(tree->columnWidth(1), 100);
}

TEST_F(PanelTest, RowsShowNameSizeModifiedAndTag)
{
    EXPECT_EQ(names(window->left_tree), (std::vector<std::string>{"alpha", "Zeta", "A1", "b.txt"}));
    auto* model = left()->model();
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("<DIR>"));
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(model->index(3, 1).data().toString(), QStringLiteral("5.0 B"));
    EXPECT_EQ(model->index(0, 0).data(FileListModel::TagRole).toString(), QStringLiteral("directory"));
    EXPECT_EQ(model->index(3, 0).data(FileListModel::TagRole).toString(), QStringLiteral("file"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                    .match(model->index(3, 2).data().toString())
                    .hasMatch());
    EXPECT_EQ(window->status_text.get(), "Listed 4 items in " + work.str());
}

TEST_F(PanelTest, ModelPassesQtsModelChecks)
{
    // Through every change a panel makes to its rows. A selection makes the tester check
    // that persistent indexes follow their rows when the rows are sorted.
    auto* model = left()->model();
    const CheckedModel checked(model);
    window->refresh_left_panel();
    select(window->left_tree, {"b.txt", "alpha"});
    for (int column = 0; column < model->columnCount(); ++column)
        for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder})
            window->left_tree->sortByColumn(column, order);
    window->left_tree->sortByColumn(1, Qt::DescendingOrder); // later listings keep a sort of their own
    window->toggle_hidden_files();
    ASSERT_NE(model->find(".hidden"), nullptr);
    window->toggle_hidden_files();
    ASSERT_EQ(model->find(".hidden"), nullptr);
    work.file("appeared.txt", "new"); // the live refresh
    ASSERT_TRUE(wait_for([&] { return model->find("appeared.txt") != nullptr; }));
    model->set_show_permissions(true); // as for a remote folder
    window->left_tree->sortByColumn(3, Qt::AscendingOrder);
    model->set_show_permissions(false);
    window->left_tree->sortByColumn(0, Qt::AscendingOrder);
    window->left_path.set(home.str()); // another folder
    window->refresh_left_panel();
    window->left_path.set(work.str());
    window->refresh_left_panel();
    EXPECT_NE(model->find("appeared.txt"), nullptr);
    model->clear();
}

TEST_F(PanelTest, ReturnListsThePathAsTyped)
{
    const std::string with_separator = work.str() + "/";
    type_and_return(left()->path_entry(), QString::fromStdString(with_separator));
    EXPECT_EQ(window->status_text.get(), "Listed 4 items in " + with_separator);

    // A path that names no folder is reported, and the rows of the last listing stay.
    type_and_return(left()->path_entry(), QStringLiteral("/no/such/place"));
    EXPECT_EQ(window->status_text.get(), "Error listing /no/such/place: No such file or directory");
    EXPECT_EQ(names(window->left_tree).size(), 4u);

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    type_and_return(left()->path_entry(), QString());
    EXPECT_EQ(window->status_text.get(), "Listed " + std::to_string(names(window->left_tree).size()) + " items in ");

    type_and_return(right()->path_entry(), QString::fromStdString(work.str()));
    EXPECT_EQ(names(window->right_tree).size(), 4u);
    EXPECT_EQ(window->right_path.get(), work.str());
}

TEST_F(PanelTest, DoubleClickOnAFolderEntersIt)
{
    double_click_row(window->left_tree, 0);
    EXPECT_EQ(window->left_path.get(), work.str() + "/alpha");
    EXPECT_EQ(left()->path_entry()->text(), QString::fromStdString(work.str() + "/alpha"));
    EXPECT_EQ(names(window->left_tree), std::vector<std::string>{"inner"});
    EXPECT_EQ(window->status_text.get(), "Listed 1 items in " + work.str() + "/alpha");
    EXPECT_TRUE(window->left_tree->selectionModel()->selectedRows().isEmpty());
}

TEST_F(PanelTest, DoubleClickActsOnTheTopmostSelectedRow)
{
    select(window->left_tree, {"Zeta", "b.txt"});
    double_click_below_rows(window->left_tree);
    EXPECT_EQ(window->left_path.get(), work.str() + "/Zeta");
}

TEST_F(PanelTest, DoubleClickWithoutSelectionOrOnAVanishedEntryDoesNothing)
{
    const std::string before = window->status_text.get();
    window->left_tree->selectionModel()->clearSelection();
    double_click_below_rows(window->left_tree);
    EXPECT_EQ(window->left_path.get(), work.str());

    std::filesystem::remove(work / "b.txt");
    select(window->left_tree, {"b.txt"});
    window->on_left_double_click();
    EXPECT_EQ(window->left_path.get(), work.str());
    EXPECT_TRUE(prompts->opened.empty());
    EXPECT_TRUE(prompts->shown.empty());
    EXPECT_EQ(window->status_text.get(), before);
}

TEST_F(PanelTest, DoubleClickOnAFileOpensItAndReportsAMissingOpener)
{
    double_click_row(window->left_tree, 3);
    ASSERT_EQ(prompts->opened.size(), 1u);
    EXPECT_EQ(prompts->opened[0], work.str() + "/b.txt");
    EXPECT_TRUE(prompts->shown.empty());

    prompts->opener_missing = true;
    window->on_left_double_click();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("File"));
    EXPECT_EQ(prompts->shown[0].text, QString::fromStdString("Selected: " + work.str() + "/b.txt"));
    EXPECT_EQ(window->left_path.get(), work.str());
}

TEST_F(PanelTest, UpGoesToTheLexicalParentAndStopsAtTheTop)
{
    window->left_path.set(work.str() + "/alpha/inner/");
    window->go_up_left();
    EXPECT_EQ(window->left_path.get(), work.str() + "/alpha");

    window->left_path.set("/");
    window->refresh_left_panel();
    const std::string status = window->status_text.get();
    window->go_up_left();
    EXPECT_EQ(window->left_path.get(), "/");
    EXPECT_EQ(window->status_text.get(), status);

    window->left_path.set("docs");
    window->go_up_left();
    EXPECT_EQ(window->left_path.get(), ".");
    EXPECT_EQ(window->status_text.get().rfind("Listed ", 0), 0u);
    window->status_text.set("unchanged");
    window->go_up_left();
    EXPECT_EQ(window->left_path.get(), ".");
    EXPECT_EQ(window->status_text.get(), "unchanged");
}

TEST_F(PanelTest, UpUsesTheTypedTextAndLeavesTheRightPanelAlone)
{
    QTest::keyClicks(left()->path_entry(), QStringLiteral("/alpha"));
    window->go_up_left();
    EXPECT_EQ(window->left_path.get(), work.str());
    EXPECT_EQ(window->right_path.get(), home.str());

    window->go_home_left();
    EXPECT_EQ(window->left_path.get(), home.str());
    EXPECT_EQ(window->status_text.get(), "Listed 0 items in " + home.str());
    EXPECT_EQ(window->right_path.get(), home.str());
}

TEST_F(PanelTest, BrowseTakesTheChosenFolderOrChangesNothing)
{
    const std::string status = window->status_text.get();
    window->browse_left_folder();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text, QString::fromStdString(work.str()));
    EXPECT_EQ(window->left_path.get(), work.str());
    EXPECT_EQ(window->status_text.get(), status);

    prompts->folders.push_back(QString::fromStdString((work / "Zeta").string()));
    window->browse_right_folder();
    EXPECT_EQ(window->right_path.get(), (work / "Zeta").string());
    EXPECT_EQ(window->status_text.get(), "Listed 0 items in " + (work / "Zeta").string());
}

TEST_F(PanelTest, ANameThatIsNotUtf8IsShownReplacedAndOpenedExactly)
{
    const std::string latin1 = "caf\xe9";
    work.dir(latin1);
    work.file(latin1 + "/inside", "x");
    work.dir("caf\xef\xbf\xbd"); // the name the invalid one displays as
    window->refresh_left_panel();
    select(window->left_tree, {latin1});
    window->on_left_double_click();
    EXPECT_EQ(window->left_path.get(), work.str() + "/" + latin1);
    EXPECT_EQ(names(window->left_tree), std::vector<std::string>{"inside"});
}

TEST(PanelRowText, SizeAndModifiedTextsAreTheRecordsOwn)
{
    const LocalDateTime times[] = {
        {2021, 3, 4, 5, 6, 59, 999999},
        {987, 12, 31, 23, 0, 0, 0},
        {-44, 1, 1, 0, 59, 60, 1},
        {2147483647, 2, 29, 12, 30, 0, 0},
    };
    for (const auto& time : times) {
        FileInfo info;
        info.name = "x";
        info.size = 1536;
        info.modified = time;
        const PanelRow row = PanelRow::from(info);
        EXPECT_EQ(FileListModel::modified_text(row).toStdString(), format_modified(time));
        EXPECT_EQ(FileListModel::size_text(row), QStringLiteral("1.5 KB"));
    }
    FileInfo unknown;
    unknown.is_dir = true;
    const PanelRow row = PanelRow::from(unknown);
    EXPECT_TRUE(FileListModel::modified_text(row).isEmpty());
    EXPECT_EQ(FileListModel::size_text(row), QStringLiteral("<DIR>"));
}

TEST_F(PanelTest, RowsOfALocalFolderReadAsRowsMadeFromItsRecords)
{
    // Beside the fixture's entries: set-id and sticky bits, a pipe, and links to a
    // folder and to a file.
    const auto script = work.file("run.sh", "#!/bin/sh");
    ASSERT_EQ(::chmod(script.c_str(), 04755), 0);
    const auto shared = work.dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkfifo((work / "feed").c_str(), 0640), 0);
    work.link("to-alpha", "alpha");
    work.link("to-b", "b.txt");
    window->refresh_left_panel();

    const std::vector<FileInfo> records = FileManager(*window->config).list_directory(work.str());
    const FileListModel* model = window->left().model();
    ASSERT_EQ(static_cast<std::size_t>(model->rowCount()), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PanelRow& row = model->row(static_cast<int>(i));
        const PanelRow expected = PanelRow::from(records[i]);
        EXPECT_EQ(row.name, expected.name);
        EXPECT_EQ(row.is_dir, expected.is_dir) << row.name;
        EXPECT_EQ(FileListModel::size_text(row), FileListModel::size_text(expected)) << row.name;
        EXPECT_EQ(FileListModel::modified_text(row), FileListModel::modified_text(expected)) << row.name;
        EXPECT_EQ(row.permissions.view(), expected.permissions.view()) << row.name;
    }
}

TEST_F(PanelTest, AListingThatFailsPartWayShowsNoRows)
{
    const FarFutureFolder folder("zz-far-future.txt");
    if (!folder.available())
        GTEST_SKIP() << "no /dev/shm";
    if (!folder.time_stored())
        GTEST_SKIP() << "the file system clamped the time";

    window->left_path.set(folder.path().string());
    window->refresh_left_panel();
    EXPECT_TRUE(names(window->left_tree).empty());
    EXPECT_EQ(window->status_text.get(), "Listed 0 items in " + folder.path().string());
}
