// An archive on the FTP server of the test fixture: Enter downloads it into a private
// folder and lists it, F5 copies a member into the local panel, Backspace leaves it for
// the server's folder and the downloaded copy goes.
#include "window_fixture.h"
#include "qt_wait.h"

#include "archive_builder.h"
#include "remote_test_support.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/panel/panel.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include <unistd.h>

using namespace qvl::ui;
namespace fs = std::filesystem;

// Checks an archive that lies on an FTP server, shown in the right panel while the left one shows
// a local folder. SetUp builds the archive directly on the server's disk, and the test then
// reaches it through the connection. The same folder therefore has two names: ftp_folder on disk
// and remote_path as the server gives it. TearDown undoes this in order, with the window going
// first.
class ArchiveRemoteTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        REMOTE_SUPPORT = true;
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        const std::string unique = ServerEnv::get()["FTP_SCRATCH"] + "/archive-" + std::to_string(::getpid());
        ftp_folder = fs::path(ServerEnv::get()["FTP_ROOT"] + unique);
        fs::create_directories(ftp_folder);
        build_archive((ftp_folder / "bundle.zip").string(), TestFormat::zip,
                      {{"notes/today.txt", "from the server"}, {"readme.md", "# bundle"}});
        remote_path = unique;
        open_window();
        window->root->show();
        window->left_path.set(local.str());
        window->refresh_left_panel();
    }
    void TearDown() override
    {
        // The window goes before the server folder is removed and the switch is turned off, so
        // nothing in it still works on either.
        window.reset();
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, so the two steps
        // below still run.
        fs::remove_all(ftp_folder, ignored);
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }

    fs::path ftp_folder;
    std::string remote_path;
    TempDir local;
};

TEST_F(ArchiveRemoteTest, EnterDownloadsTheArchiveAndF5CopiesAMemberOut)
{
    ConnectionInfo info = fixture_server("ftp");
    info.name = *info.username + "@127.0.0.1";
    window->open_remote(info, remote_path);
    Panel& right = window->right();
    // The path alone is not enough: the panel must also have stopped being busy before a row is
    // selected and Enter is pressed.
    ASSERT_TRUE(wait_for([&] { return right.listed_path() == remote_path && !right.busy(); }))
        << window->status_text.get();
    window->right_tree->setFocus();
    right.select_name("bundle.zip");
    QTest::keyClick(window->right_tree, Qt::Key_Return);
    // Inside the archive the panel keeps the server's path, not that of the downloaded copy.
    const std::string inside = remote_path + "/bundle.zip";
    ASSERT_TRUE(wait_for([&] { return right.listed_path() == inside; })) << window->status_text.get();
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"notes", "readme.md"}));
    EXPECT_EQ(right.source().location_text(inside), *info.username + "@" + *info.host + ":" + inside);
    const fs::path cache = home / ".cache/qvl/archive";
    // Exactly one entry: the single download made by Enter.
    ASSERT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);

    right.select_name("readme.md");
    QTest::keyClick(window->right_tree, Qt::Key_F5);
    CopyConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(wait_for([&] { return (confirm = window->root->findChild<CopyConfirmDialog*>()) && confirm->isVisible(); }));
    EXPECT_EQ(confirm->destination(), local.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return fs::exists(local / "readme.md"); }));
    EXPECT_EQ(read_file(local / "readme.md"), "# bundle");

    QTest::keyClick(window->right_tree, Qt::Key_Backspace);
    ASSERT_TRUE(wait_for([&] { return right.listed_path() == remote_path && !right.busy(); }))
        << window->status_text.get();
    EXPECT_EQ(right.cursor_name().value_or(""), "bundle.zip");
    // A server on the source shows that the panel is back on the connection, not on a local folder
    // with the same path.
    EXPECT_NE(right.source().server(), nullptr);
    // The copy may go a little after the listing returns, hence the wait. The cache folder itself
    // has to stay, since is_empty throws for a path that does not exist.
    EXPECT_TRUE(wait_for([&] { return fs::is_empty(cache); }));
}
