// The right panel on a real FTP or SFTP server of the test fixture.
#include "window_fixture.h"
#include "qt_wait.h"

#include "remote_test_support.h"
#include "core/config/connection_store.h"
#include "core/config/qvl_config.h"
#include "ui/panel/panel.h"
#include "ui/panel/panel_frame.h"
#include "ui/remote/connection_dialog.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/manage_connections_dialog.h"
#include "ui/jobs/conflict_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/remote/remote_browser.h"

#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

using namespace qvl::ui;

namespace {

// Tests the window's right panel on FTP and SFTP servers: browsing, cancelling, dropped
// connections, copying, file commands, tabs and bookmarks. server() names the fixture's login, and
// the window keeps the open connection under that name. RemotePanelTest makes a folder in the FTP
// tree and starts the panel on a local folder; RemoteFileCommandTest builds on it and runs once
// per protocol. Requests are answered while the event loop runs, so a test starts one, waits until
// the status line or the rows show its outcome, and then goes on. What reached the server is read
// from disk.
ConnectionInfo server(const std::string& type)
{
    ConnectionInfo info = fixture_server(type);
    info.name = *info.username + "@127.0.0.1";
    return info;
}

} // namespace

// The local folder starts with the single file local.txt, so a right panel showing just that row
// is back on the local side. The members are filled in SetUp before the window opens, and TearDown
// destroys the window before it removes the folder and restores the time-outs.
class RemotePanelTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        REMOTE_SUPPORT = true;
        // The time-outs are shared by the whole process, so they are copied before being shortened
        // and put back in TearDown.
        saved_timeouts_ = qvl::remote_timeouts();
        qvl::remote_timeouts().connect = std::chrono::seconds(5);
        qvl::remote_timeouts().idle = std::chrono::seconds(5);
        // A folder of this test's own inside the served tree.
        const std::string unique = ServerEnv::get()["FTP_SCRATCH"] + "/ui-" + std::to_string(::getpid());
        // The same folder under two names: ftp_folder on disk and remote_path as the server sees
        // it. With a root of /srv and a scratch of /scratch, process 4711 gets
        // /srv/scratch/ui-4711 and /scratch/ui-4711. The process number keeps runs at the same
        // time apart.
        ftp_folder = std::filesystem::path(ServerEnv::get()["FTP_ROOT"] + unique);
        // Together with file.txt this makes the two entries that the tests count on in "Listed 2
        // items". The space in the name also checks that a listing line is split at the right
        // place.
        std::filesystem::create_directories(ftp_folder / "inner folder");
        std::ofstream(ftp_folder / "file.txt") << "remote text";
        remote_path = unique;
        local.file("local.txt", "x");
        open_window();
        window->root->show();
        window->right_path.set(local.str());
        window->refresh_right_panel();
    }
    void TearDown() override
    {
        // The window goes first, while the folder its panel may still be listing exists.
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(ftp_folder, ignored);
        qvl::remote_timeouts() = saved_timeouts_;
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }

    PanelFrame* right() { return window->panel_of(window->right_tree); }
    // rfind with position 0 can match only at the start, so this is a prefix test. It does not say
    // which folder was listed; a test that moves on to another folder compares the whole text or
    // the listed path, or an old status could end its wait too early.
    bool listed() { return window->status_text.get().rfind("Listed ", 0) == 0; }

    std::filesystem::path ftp_folder;
    std::string remote_path;
    TempDir local;
    qvl::RemoteTimeouts saved_timeouts_;
};

TEST_F(RemotePanelTest, FtpFolderIsBrowsedInTheRightPanelAndDisconnectReturnsToTheLocalFolder)
{
    const ConnectionInfo info = server("ftp");
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    EXPECT_EQ(right()->title(), QString::fromStdString(*info.name));
    // No start folder was passed to open_remote, and the FTP login begins at the server's root.
    EXPECT_EQ(window->right_path.get(), "/");
    EXPECT_EQ(window->remote_connections.count(*info.name), 1u);
    // A server's listing has four columns, the last one the permissions; the local listing at the
    // end of this test has three.
    EXPECT_EQ(window->right_tree->model()->columnCount(), 4);
    EXPECT_TRUE(right()->disconnect_button()->isVisible());

    // Return in the path field lists the typed remote folder.
    window->right_path.set(remote_path);
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 2 items in " + remote_path; }))
        << window->status_text.get();
    // Folders come before files, so "inner folder" is row 0 and file.txt row 1, the row checked
    // below.
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"inner folder", "file.txt"}));
    auto* model = right()->model();
    // "remote text" is 11 bytes long.
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("11.0 B"));
    EXPECT_EQ(model->index(1, 2).data().toString().size(), 16); // the server's time, "%Y-%m-%d %H:%M"
    // The permission text of a plain file begins with a dash, where a folder's begins with d.
    EXPECT_TRUE(model->index(1, 3).data().toString().startsWith(QLatin1Char('-')));

    // Double-click on a folder enters it on the server.
    select(window->right_tree, {"inner folder"});
    // Calls the handler itself, which works on the selected row, so no click position has to be
    // worked out.
    window->on_right_double_click();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 0 items in " + remote_path + "/inner folder"; }))
        << window->status_text.get();
    EXPECT_EQ(window->right_path.get(), remote_path + "/inner folder");

    QTest::mouseClick(right()->disconnect_button(), Qt::LeftButton);
    // Checked with no wait: disconnecting drops the connection and brings the local rows back
    // within the click.
    EXPECT_TRUE(window->remote_connections.empty());
    EXPECT_EQ(right()->title(), QStringLiteral("Remote/Local Files"));
    EXPECT_EQ(window->right_path.get(), local.str());
    EXPECT_EQ(names(window->right_tree), std::vector<std::string>{"local.txt"});
    EXPECT_EQ(window->right_tree->model()->columnCount(), 3);
}

TEST_F(RemotePanelTest, HiddenEntriesOnTheServerFollowTheShowHiddenSetting)
{
    // Two hidden and one visible entry join the two from SetUp: five in all, of which three are
    // listed while hidden ones are off.
    std::filesystem::create_directories(ftp_folder / ".config");
    std::ofstream(ftp_folder / ".profile") << "hidden";
    std::ofstream(ftp_folder / "visible.txt") << "shown";
    window->open_remote(server("ftp"));
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    window->right_path.set(remote_path);
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 3 items in " + remote_path; }))
        << window->status_text.get();
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"inner folder", "file.txt", "visible.txt"}));

    // Ctrl+H shows them, and again hides them, as on a local panel.
    const struct {
        std::size_t count;
        std::vector<std::string> rows;
    } steps[] = {
        {5, {".config", "inner folder", ".profile", "file.txt", "visible.txt"}},
        {3, {"inner folder", "file.txt", "visible.txt"}},
    };
    for (const auto& step : steps) {
        window->right_tree->setFocus();
        QTest::keyClick(window->right_tree, Qt::Key_H, Qt::ControlModifier);
        // The count changes from 3 to 5 and back to 3, so the status left by the step before
        // cannot end the wait.
        ASSERT_TRUE(wait_for([&] {
            return window->status_text.get() == "Listed " + std::to_string(step.count) + " items in " + remote_path;
        })) << window->status_text.get();
        EXPECT_EQ(names(window->right_tree), step.rows);
    }
    // The default is true, so a setting that was never written would fail here. The check passes
    // only if the second key press stored a false value.
    EXPECT_FALSE(is_truthy(window->config->get("show_hidden_files", true)));
}

TEST_F(RemotePanelTest, AWrongPasswordIsReportedAndThePanelStaysLocal)
{
    ConnectionInfo info = server("ftp");
    // An unusual text, so that finding it in a message or in the output can only mean that the
    // password leaked.
    info.password = "not-the-password-4711";
    // The capture starts before the connection does, so output written during the login is caught
    // too.
    OutputCapture output;
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return prompts->count("warning") == 1; }));
    const auto captured = output.take();
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Connection Failed"));
    EXPECT_FALSE(prompts->shown.back().text.contains(QStringLiteral("not-the-password-4711")));
    EXPECT_EQ(captured.out.find("not-the-password-4711"), std::string::npos);
    EXPECT_EQ(captured.err.find("not-the-password-4711"), std::string::npos);
    EXPECT_TRUE(window->remote_connections.empty());
    EXPECT_EQ(window->right_path.get(), local.str());
}

TEST_F(RemotePanelTest, UnknownSftpHostKeyIsAskedAndAcceptedKeysAreRemembered)
{
    if (ServerEnv::get().has("SFTP_SKIP"))
        GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
    const ConnectionInfo info = server("sftp");
    // The first answer refuses the key: the connection then fails with a warning and no connection
    // is kept.
    prompts->answers = {false};
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return prompts->count("warning") == 1; }));
    ASSERT_EQ(prompts->count("question"), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Unknown Host Key"));
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("SHA256:")));
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(window->remote_connections.empty());

    prompts->answers = {true};
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    // The refused key was not remembered, so the second attempt asked again. The count includes
    // both attempts.
    EXPECT_EQ(prompts->count("question"), 2u);
    EXPECT_TRUE(std::filesystem::exists(home / ".ssh/known_hosts"));
    const std::string home_path = window->right_path.get();
    // Over SFTP the server chooses the start folder, so only its form is checked: an absolute
    // path.
    EXPECT_EQ(home_path.front(), '/');

    // A second connection knows the key and asks nothing.
    window->disconnect_remote();
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    // Still 2: the key accepted above was found again, and this connection added no question.
    EXPECT_EQ(prompts->count("question"), 2u);
}

TEST_F(RemotePanelTest, ASilentServerNeverFreezesTheWindowAndCancelReturns)
{
    SilentListener silent;
    ConnectionInfo info = server("ftp");
    info.port = silent.port();
    window->open_remote(info);
    // qWait keeps the event loop running. The 200 and 100 milliseconds waited here stay far below
    // the 5-second time-outs, so the panel is still busy when it is looked at.
    QTest::qWait(200);
    EXPECT_TRUE(right()->busy_indicator()->isVisible());
    EXPECT_TRUE(right()->cancel_button()->isVisible());
    bool timer_ran = false;
    // The timer can fire only if the window's thread returns to its event loop. A connection
    // attempt blocking that thread would leave timer_ran false.
    QTimer::singleShot(10, [&] { timer_ran = true; });
    QTest::qWait(100);
    EXPECT_TRUE(timer_ran) << "the event loop kept running while the server was silent";
    QTest::mouseClick(right()->cancel_button(), Qt::LeftButton);
    // Checked right after the click with no wait, so Cancel must bring the local folder back
    // without the server or a time-out ending the attempt first.
    EXPECT_EQ(window->right_path.get(), local.str());
    EXPECT_TRUE(window->remote_connections.empty());
    EXPECT_EQ(names(window->right_tree), std::vector<std::string>{"local.txt"});
}

// The second listing stalls with a long idle time-out; Cancel ends that call at once,
// so the next listing does not wait behind it.
TEST_F(RemotePanelTest, CancelEndsAStalledListingSoTheNextOneRunsAtOnce)
{
    // With two minutes allowed, a time-out cannot be what frees the connection for the third
    // listing.
    qvl::remote_timeouts().idle = std::chrono::seconds(120);
    TempDir logs;
    // The helper plays an FTP server that stalls and writes the commands it receives to a log. The
    // log lets the test see what has reached the server, which the window cannot show.
    HelperProcess fake({"/usr/bin/python3", servers_script("fake_ftp_server.py"), "stallsecond",
                        (logs.path() / "commands.log").string()});
    ConnectionInfo info;
    info.host = "127.0.0.1";
    info.port = fake.port();
    info.username = "tester";
    info.password = "fake-password";
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); }));

    window->right_path.set("/second");
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return right()->cancel_button()->isVisible(); }));
    // Cancel once the server is stalling the listing, as the user sees it stall.
    const auto server_lists = [&] {
        // The log is read anew on each poll. Opening the connection sent the first LIST and the
        // folder /second sends the other, so a count of 2 means the stalled listing has begun.
        // Cancelling earlier could end the request before it reached the server and would not test
        // the stall.
        const auto commands = file_lines((logs.path() / "commands.log").string());
        return std::count(commands.begin(), commands.end(), "LIST");
    };
    ASSERT_TRUE(wait_for([&] { return server_lists() == 2; }));
    QTest::mouseClick(right()->cancel_button(), Qt::LeftButton);

    window->right_path.set("/third");
    window->refresh_right_panel();
    // Looks for a status that begins with "Listed " and ends with the six characters "/third",
    // whatever the number of items. The length check comes first because size() is unsigned: with
    // fewer than six characters size() - 6 would wrap to a huge position, and compare would throw.
    const auto third_listed = [&] {
        const std::string& status = window->status_text.get();
        return listed() && status.size() > 6 && status.compare(status.size() - 6, 6, "/third") == 0;
    };
    EXPECT_TRUE(wait_for(third_listed)) << window->status_text.get();
}

TEST_F(RemotePanelTest, ClosingStoresTheLocalFolderTheRightPanelReturnsTo)
{
    window->open_remote(server("ftp"));
    ASSERT_TRUE(wait_for([&] { return listed(); }));
    // Set without a refresh, as text typed but not yet listed. The settings must take neither this
    // nor a folder of the server.
    window->right_path.set("/typed/remote");
    window->on_closing();
    const std::string settings = read_file(home / ".qvl/config.json");
    EXPECT_EQ(settings.find("/typed/remote"), std::string::npos);
    EXPECT_NE(settings.find(local.str()), std::string::npos);
}

TEST_F(RemotePanelTest, ConnectionDialogTestReportsTheOutcomeWithoutThePassword)
{
    const ConnectionInfo info = server("ftp");
    window->new_ftp_connection();
    // Lets the new dialog finish showing before its fields are filled in.
    QApplication::processEvents();
    auto* dialog = window->root->findChild<ConnectionDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->host_entry->setText(QStringLiteral("127.0.0.1"));
    dialog->port_entry->setText(QString::number(*info.port));
    dialog->username_entry->setText(QString::fromStdString(*info.username));
    dialog->password_entry->setText(QString::fromStdString(*info.password));
    dialog->test_connection();
    // The test runs on a worker thread; the dialog stays responsive meanwhile.
    ASSERT_TRUE(wait_for([&] { return !dialog->running_test || !dialog->running_test->running(); }));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "info");
    EXPECT_TRUE(prompts->shown[0].text.startsWith(QStringLiteral("Connection to 127.0.0.1 succeeded: ")))
        << prompts->shown[0].text.toStdString();
    // Only the start and the end of the text are fixed; the number between them depends on what
    // the server's root holds at the time.
    EXPECT_TRUE(prompts->shown[0].text.endsWith(QStringLiteral(" entries")));

    dialog->password_entry->setText(QStringLiteral("wrong-secret-8812"));
    // The capture covers just the failing attempt, the one with the password searched for below.
    OutputCapture output;
    dialog->test_connection();
    ASSERT_TRUE(wait_for([&] { return !dialog->running_test || !dialog->running_test->running(); }));
    const auto captured = output.take();
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].kind, "error");
    EXPECT_FALSE(prompts->shown[1].text.isEmpty());
    EXPECT_FALSE(prompts->shown[1].text.contains(QStringLiteral("wrong-secret-8812")));
    EXPECT_EQ(captured.out.find("wrong-secret-8812"), std::string::npos);
    EXPECT_EQ(captured.err.find("wrong-secret-8812"), std::string::npos);
    // A failed check leaves the dialog open, so the entries can be corrected.
    EXPECT_TRUE(dialog->isVisible());
}

namespace {

// Waits for a visible widget of the given type, first among the top-level windows and then among
// their children, since a dialog may be either. Hidden ones are passed over, because a closed
// dialog can live on for a while. If several match, the last one found is returned. The result is
// null when the wait runs out, so callers check it before use.
template <typename Widget>
Widget* wait_for_widget()
{
    Widget* found = nullptr;
    wait_for([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<Widget*>(top); candidate && candidate->isVisible())
                found = candidate;
        if (!found)
            for (QWidget* top : QApplication::topLevelWidgets())
                for (auto* candidate : top->findChildren<Widget*>())
                    if (candidate->isVisible())
                        found = candidate;
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST_F(RemotePanelTest, CopyBetweenTheLocalAndTheRemotePanelUploadsAndDownloads)
{
    local.file("tree/a.txt", "first");
    // The length is given because the text begins with a zero byte, which would otherwise end it
    // at once. The carriage return, line feed and 0xff show whether a transfer changes line ends
    // or characters.
    local.file("tree/sub/b.bin", std::string("\0\r\n\xff", 4));
    window->left_path.set(local.str());
    window->refresh_left_panel();
    window->open_remote(server("ftp"), remote_path);
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 2 items in " + remote_path; }))
        << window->status_text.get();

    // Upload from the left panel into the listed remote folder.
    select(window->left_tree, {"local.txt", "tree"});
    window->left_tree->setFocus();
    QApplication::processEvents();
    window->copy_selected();
    // The dialog is found by polling after copy_selected has returned; its button is what starts
    // the copy.
    auto* confirm = wait_for_widget<qvl::ui::CopyConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->destination(), remote_path);
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(ftp_folder / "tree/sub/b.bin"); }));
    // The two entries from SetUp plus local.txt and tree make 4 rows. The uploaded file can exist
    // before its last byte is written, so its content is compared after the panel has listed the
    // folder again.
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 4; })) << window->status_text.get();
    EXPECT_EQ(read_file(ftp_folder / "tree/sub/b.bin"), std::string("\0\r\n\xff", 4));
    auto* summary = wait_for_widget<QMessageBox>();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->text().contains(QStringLiteral("sizes verified"))) << summary->text().toStdString();
    // Closed here so that the later wait for a message box finds the summary of the download and
    // not this one.
    summary->close();

    // Download back into the left panel: the same name there is a conflict, answered Skip.
    local.file("file.txt", "mine");
    window->refresh_left_panel();
    ASSERT_TRUE(wait_for([&] { return !window->right().busy(); })); // a listing still on its way resets the rows
    select(window->right_tree, {"file.txt"});
    window->root->activateWindow(); // the summary box had it
    window->right_tree->setFocus();
    QApplication::processEvents();
    window->copy_selected();
    confirm = wait_for_widget<qvl::ui::CopyConfirmDialog>();
    ASSERT_NE(confirm, nullptr) << window->status_text.get() << " " << prompts->shown.size()
                                << (window->active_tree() == window->right_tree);
    EXPECT_EQ(confirm->destination(), local.str());
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    auto* conflict = wait_for_widget<qvl::ui::ConflictDialog>();
    ASSERT_NE(conflict, nullptr);
    QTest::mouseClick(conflict->button(qvl::jobs::ConflictChoice::skip), Qt::LeftButton);
    summary = wait_for_widget<QMessageBox>();
    ASSERT_NE(summary, nullptr);
    summary->close();
    EXPECT_EQ(read_file(local / "file.txt"), "mine");
}

TEST_F(RemotePanelTest, ADroppedConnectionIsReportedAndReconnectListsAgain)
{
    if (ServerEnv::get().has("SFTP_SKIP"))
        GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
    // The helper stands between the panel and the SFTP server and can cut the link on a signal, so
    // the fixture's server itself keeps running for the other tests.
    HelperProcess relay({"/usr/bin/python3", servers_script("stall_proxy.py"), ServerEnv::get()["SFTP_PORT"]});
    ConnectionInfo info = server("sftp");
    info.port = relay.port();
    prompts->answers = {true};
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    const std::string folder = window->right_path.get();
    EXPECT_FALSE(right()->reconnect_button()->isVisible());

    // Waits for the helper to report "dropped" before going on; otherwise the next listing might
    // still get through.
    ASSERT_TRUE(relay.signal_and_wait(SIGUSR2, "dropped")); // the server's side goes away
    window->refresh_right_panel();
    // Only the start is compared, since the reason after the colon depends on how the loss was
    // noticed.
    ASSERT_TRUE(wait_for([&] { return window->status_text.get().rfind("Error listing " + folder + ": ", 0) == 0; }))
        << window->status_text.get();
    EXPECT_TRUE(right()->reconnect_button()->isVisible());

    QTest::mouseClick(right()->reconnect_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    // Reconnecting returns to the folder that was open, not to the start folder of a new
    // connection.
    EXPECT_EQ(window->right_path.get(), folder);
    EXPECT_FALSE(right()->reconnect_button()->isVisible());
}

TEST_F(RemotePanelTest, ConnectInManageConnectionsOpensTheRightPanel)
{
    window->manage_connections();
    QApplication::processEvents();
    auto* manage = window->root->findChild<ManageConnectionsDialog*>();
    ASSERT_NE(manage, nullptr);
    // Emits the dialog's signal directly, so no stored connection has to be there to select. What
    // is tested is how the window answers it.
    Q_EMIT manage->connect_requested(server("ftp"));
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    EXPECT_EQ(window->remote_connections.size(), 1u);
}

TEST_F(RemotePanelTest, AfterADroppedConnectionThePathFieldNamesTheFolderOfTheRows)
{
    if (ServerEnv::get().has("SFTP_SKIP"))
        GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
    HelperProcess relay({"/usr/bin/python3", servers_script("stall_proxy.py"), ServerEnv::get()["SFTP_PORT"]});
    ConnectionInfo info = server("sftp");
    info.port = relay.port();
    prompts->answers = {true};
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    const std::string folder = window->right_path.get();
    // Taken before the link is cut, to compare with the rows left after the failed listing.
    const std::vector<std::string> rows = names(window->right_tree);

    ASSERT_TRUE(relay.signal_and_wait(SIGUSR2, "dropped"));
    window->right_path.set(folder + "/somewhere else"); // typed, then Return
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get().rfind("Error listing " + folder + "/somewhere else: ", 0) == 0; }))
        << window->status_text.get();
    // The failed listing changed no rows, so the field must go back from the typed folder to the
    // one the rows belong to. Otherwise a command could be given for one folder while another is
    // on view.
    EXPECT_EQ(window->right_path.get(), folder);
    EXPECT_EQ(names(window->right_tree), rows);
    EXPECT_EQ(window->right().listed_path(), folder);
}

// New Folder, Rename and Delete on a server, in the right panel made active by a click.
class RemoteFileCommandTest : public RemotePanelTest, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        RemotePanelTest::SetUp();
        if (sftp() && ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
        // The SFTP folder lies outside ftp_folder, so TearDown removes it here. The FTP one lies
        // inside it and goes with the base class's clean-up.
        if (sftp()) {
            served = std::filesystem::path(ServerEnv::get()["SFTP_ROOT"]) / ("ui-commands-" + std::to_string(::getpid()));
            folder = served.string();
        } else {
            served = ftp_folder / "commands";
            folder = remote_path + "/commands";
        }
        std::filesystem::create_directories(served / "tree/a/b");
        std::ofstream(served / "tree/a/b/deep.txt") << "deep";
        std::ofstream(served / "tree/top.txt") << "top";
        std::ofstream(served / "first.txt") << "first";
        std::ofstream(served / "second.txt") << "second";
        // Comes after the last file is written, because the change of owner reaches only entries
        // that exist already. Without it the SFTP account might not be allowed to rename or delete
        // them.
        if (sftp())
            give_to_sftp_account(served);
        prompts->answers = {true}; // the SFTP host key
        window->open_remote(server(GetParam()), folder);
        // The three entries are tree, first.txt and second.txt; what lies inside tree is not
        // counted.
        ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 3 items in " + folder; }))
            << window->status_text.get();
        QWidget* viewport = window->right_tree->viewport();
        // Clicks 5 pixels above the lower edge, below the three rows in a window of normal height.
        // This makes the panel active without selecting an entry that a later command would act
        // on.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));
        ASSERT_EQ(&window->active_panel(), &window->right());
    }
    void TearDown() override
    {
        // served is still empty if SetUp skipped before choosing the folder.
        if (sftp() && !served.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(served, ignored);
        }
        RemotePanelTest::TearDown();
    }

    bool sftp() const { return GetParam() == "sftp"; }
    static void give_to_sftp_account(const std::filesystem::path& top)
    {
        const passwd* account = ::getpwnam(ServerEnv::get()["SFTP_USER"].c_str());
        ASSERT_NE(account, nullptr);
        // The recursive walk below yields what is inside the folder but not the folder itself, so
        // that one is changed first.
        ASSERT_EQ(::chown(top.c_str(), account->pw_uid, account->pw_gid), 0);
        // lchown changes a symbolic link itself and not the file it points to.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
    }

    // The folder on disk, where results are checked; folder is the same place as the server names
    // it. Over SFTP the two are equal.
    std::filesystem::path served;
    std::string folder;
};

TEST_P(RemoteFileCommandTest, NewFolderRenameAndDeleteWorkOnTheServer)
{
    prompts->texts = {QStringLiteral("made here")};
    window->new_folder();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Created folder: made here"; }))
        << window->status_text.get();
    EXPECT_TRUE(std::filesystem::is_directory(served / "made here"));
    // The local folder was in this panel before the connection, so this catches a command that
    // still works on the local side.
    EXPECT_FALSE(std::filesystem::exists(local / "made here"));
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"made here", "tree", "first.txt", "second.txt"}));

    // Rename never replaces an existing entry.
    window->right().select_name("first.txt"); // the cursor's row is the one renamed
    // The name is already taken by another file. Both files are read afterwards, to show that
    // neither was moved or overwritten.
    prompts->texts = {QStringLiteral("second.txt")};
    window->rename_selected();
    ASSERT_TRUE(wait_for([&] { return prompts->count("error") == 1; })) << window->status_text.get();
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Rename"));
    EXPECT_EQ(read_file(served / "first.txt"), "first");
    EXPECT_EQ(read_file(served / "second.txt"), "second");

    // Selects the row again, so that the second rename does not depend on where the refused one
    // left the cursor.
    window->right().select_name("first.txt");
    prompts->texts = {QStringLiteral("third.txt")};
    window->rename_selected();
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Renamed first.txt to third.txt"; }))
        << window->status_text.get();
    EXPECT_EQ(read_file(served / "third.txt"), "first");
    EXPECT_FALSE(std::filesystem::exists(served / "first.txt"));
    // The new listing selects the entry under its new name, so a following command acts on the
    // renamed file.
    EXPECT_EQ(window->right().selected_names(), std::vector<std::string>{"third.txt"});

    // Delete removes a whole tree, after the confirmation that names it.
    select(window->right_tree, {"tree"});
    prompts->answers = {true};
    window->delete_selected();
    // It names the server the entries go from.
    EXPECT_TRUE(prompts->shown.back().text.startsWith(
        QStringLiteral("Are you sure you want to delete selected items?\n\ntree\n\nOn the server ")));
    EXPECT_TRUE(prompts->shown.back().text.endsWith(QStringLiteral(".\n\nThis cannot be undone.")));
    ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(served / "tree"); }));
    // The folder disappears from disk before the panel has listed it again, hence a second wait.
    // One of four rows is gone, which leaves 3.
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 3; })) << window->status_text.get();
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"made here", "second.txt", "third.txt"}));
    // Still the one error of the refused rename; the deletion added none.
    EXPECT_EQ(prompts->count("error"), 1u);

    // Search and checksums say that they work on local folders.
    window->search_files();
    EXPECT_EQ(prompts->shown.back().kind, "info");
    EXPECT_TRUE(prompts->shown.back().text.contains(QStringLiteral("local folders")));
}

// The function gives each run a readable ending, Ftp or Sftp. Test names allow only letters,
// digits and underscores here and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Protocols, RemoteFileCommandTest, testing::Values("ftp", "sftp"),
                         [](const auto& info) { return std::string(info.param == "ftp" ? "Ftp" : "Sftp"); });

TEST_F(RemotePanelTest, AServersFolderBookmarkedAndInATabComesBackAfterARestart)
{
    // A saved connection (its password is asked: the test has no secret store).
    ConnectionInfo info = server("ftp");
    const std::string password = info.password.value_or("");
    ConnectionInfo saved = info;
    // Stored without its password, so after the restart the window has to ask for it.
    saved.password.reset();
    ASSERT_EQ(ConnectionStore(home / ".qvl" / "connections.json").add_new(saved), ConnectionStore::AddResult::saved);
    window->open_remote(info);
    ASSERT_TRUE(wait_for([&] { return listed(); })) << window->status_text.get();
    window->right_path.set(remote_path);
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return window->right().listed_path() == remote_path; }));

    // Ctrl+D bookmarks the server's folder; Ctrl+T keeps it in a second tab.
    window->right_tree->setFocus();
    QTest::keyClick(window->right_tree, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window->status_text.get().rfind("Added the bookmark ", 0), 0u) << window->status_text.get();
    QTest::keyClick(window->right_tree, Qt::Key_T, Qt::ControlModifier);
    window->on_closing();
    // Destroying the window closes its connection, so what comes back later can come only from
    // what was saved on closing.
    window.reset();
    QApplication::processEvents();

    // After the restart the panel starts local, with the server's tabs waiting.
    open_window();
    window->root->show();
    QApplication::processEvents();
    QTabBar* tabs = window->right().frame()->tab_bar();
    // One local tab and two tabs on the server: the one in use and its copy made with Ctrl+T.
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(window->right().server_name(), "");
    EXPECT_EQ(tabs->tabText(1), QString::fromStdString(*info.name + ": " + std::filesystem::path(remote_path).filename().string()));

    // The bookmark connects first (asking the password once) and lists the folder.
    prompts->texts = {QString::fromStdString(password)};
    // The menu is opened from the left panel on purpose: the server's folder must still open in
    // the right one, which then becomes the active panel.
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_B, Qt::ControlModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(wait_for([&] {
        // Looks for the menu by its object name and takes only a visible one, since a menu used
        // earlier may still exist.
        for (QMenu* candidate : window->root->findChildren<QMenu*>(QStringLiteral("bookmarks_menu")))
            if (candidate->isVisible())
                menu = candidate;
        return menu != nullptr;
    }));
    QAction* bookmark = menu->actions().front();
    EXPECT_EQ(bookmark->text().toStdString(), std::filesystem::path(remote_path).filename().string() + " on " + *info.name);
    // trigger() runs the action without a mouse click, so the menu stays open and has to be closed
    // separately.
    bookmark->trigger();
    menu->close();
    ASSERT_TRUE(wait_for([&] { return window->right().listed_path() == remote_path; })) << window->status_text.get();
    EXPECT_EQ(window->right().server_name(), *info.name);
    EXPECT_EQ(&window->active_panel(), &window->right());
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"inner folder", "file.txt"}));

    // A local folder in this tab sets the connection aside; the next tab, on the same
    // server, takes it up again without connecting anew.
    ASSERT_TRUE(window->right().open_location({}, local.str()));
    EXPECT_EQ(window->right().server_name(), "");
    EXPECT_EQ(names(window->right_tree), std::vector<std::string>{"local.txt"});
    QTest::keyClick(window->right_tree, Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return window->right().listed_path() == remote_path; })) << window->status_text.get();
    EXPECT_EQ(window->right().server_name(), *info.name);
    // One connection after both tab changes: the one set aside was taken up again and no second
    // one was added.
    EXPECT_EQ(window->remote_connections.size(), 1u);
    EXPECT_TRUE(prompts->texts.empty());
}
