// Edit (F4) of a file on the fixture's FTP server: downloaded, opened in the editor the
// Preferences name (a script plays the editor), each save uploaded back through the
// window's transfer queue; and F4 on a local file.
#include "window_fixture.h"
#include "qt_wait.h"

#include "remote_test_support.h"
#include "core/config/qvl_config.h"
#include "ui/edit/edit_commands.h"
#include "ui/panel/panel.h"

#include <QMainWindow>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

// Runs an edit of a server's file from download to last upload, once over FTP and once over SFTP,
// with a shell script in the editor's place. SetUp puts page.html in a served folder, writes the
// script and opens the right panel on that folder. The script waits between its two saves until
// the file go() exists, so a test decides when the second save and the exit come. Results are read
// from the served folder on disk, not through the connection being tested.
class RemoteEditTest : public WindowTest, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (sftp() && ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
        REMOTE_SUPPORT = true;
        // Copied before the change: remote_timeouts() hands out one shared object, and TearDown
        // puts this copy back.
        saved_timeouts_ = qvl::remote_timeouts();
        qvl::remote_timeouts().connect = std::chrono::seconds(30);
        qvl::remote_timeouts().idle = std::chrono::seconds(30);
        // served is the folder on disk, remote_path the same folder as the server names it. Over
        // SFTP both are one path. Over FTP a root of /srv and a scratch of /scratch give
        // /scratch/edit-4711 and /srv/scratch/edit-4711 for process 4711. The FTP strings are
        // joined with +, since the path operator / would drop the root before an absolute path.
        if (sftp()) {
            served = fs::path(ServerEnv::get()["SFTP_ROOT"]) / ("edit-" + std::to_string(::getpid()));
            remote_path = served.string();
        } else {
            remote_path = ServerEnv::get()["FTP_SCRATCH"] + "/edit-" + std::to_string(::getpid());
            served = fs::path(ServerEnv::get()["FTP_ROOT"] + remote_path);
        }
        fs::create_directories(served);
        std::ofstream(served / "page.html") << "original\n";
        if (sftp()) {
            // The SFTP account must own what it replaces.
            const passwd* account = ::getpwnam(ServerEnv::get()["SFTP_USER"].c_str());
            ASSERT_NE(account, nullptr);
            for (const fs::path& entry : {served, served / "page.html"})
                ASSERT_EQ(::chown(entry.c_str(), account->pw_uid, account->pw_gid), 0);
        }
        // The editor: saves once, waits for the test, saves again (longer), and closes.
        std::ofstream(scripts / "editor.sh") << "printf 'version 1\\n' > \"$2.new\" && mv \"$2.new\" \"$2\"\n"
                                                "while [ ! -e \"$1\" ]; do sleep 0.05; done\n"
                                                "printf 'version 2, a longer one\\n' > \"$2\"\n";
        open_window();
        window->root->show();
        // The script takes the go file as $1 and the file to edit as $2, which the edit command
        // has to add at the end. Its first save renames a new file over the old one and its second
        // writes in place, so both ways of saving are met.
        set_editor_command(*window->config, "/bin/sh " + (scripts / "editor.sh").string() + " " + go().string());
        ConnectionInfo server = fixture_server(GetParam());
        server.name = *server.username + "@127.0.0.1";
        prompts->answers = {true}; // the SFTP host key
        window->open_remote(server, remote_path);
        ASSERT_TRUE(wait_for([&] { return window->right().model()->find("page.html") != nullptr; }))
            << window->status_text.get();
        // FTP asks for no host key, so the true above may still be queued. It would then stand
        // ahead of the false that a test adds with push_back.
        prompts->answers.clear();
        prompts->shown.clear();
    }
    void TearDown() override
    {
        window.reset();
        std::error_code ignored;
        // After a skip in SetUp this path is still empty and there is no folder to remove.
        if (!served.empty())
            fs::remove_all(served, ignored);
        // The flag is set just before the time-outs are saved; without this check a skipped test
        // would write back a default-made copy.
        if (REMOTE_SUPPORT)
            qvl::remote_timeouts() = saved_timeouts_;
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }
    fs::path go() const { return scripts / "go"; }
    bool sftp() const { return GetParam() == "sftp"; }

    TempDir scripts;
    std::string remote_path;
    fs::path served;
    qvl::RemoteTimeouts saved_timeouts_;
};

} // namespace

TEST_P(RemoteEditTest, EachSaveReachesTheServerAndTheCopyGoesWhenTheEditorCloses)
{
    select(window->right_tree, {"page.html"});
    window->edit_file(window->right());
    ASSERT_TRUE(wait_for([&] { return read_file(served / "page.html") == "version 1\n"; }))
        << read_file(served / "page.html") << " / " << window->status_text.get();
    // The file on disk changes before the window has heard that the upload ended, so the status is
    // waited for separately.
    ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Uploaded page.html after a change"; }))
        << window->status_text.get();
    ASSERT_EQ(window->edit_commands().watched(), 1u);
    const RemoteEdit* edit = window->edit_commands().edits().front();
    // The path is copied out because the edit, and the object behind the pointer, are gone by the
    // time the folder is checked.
    const fs::path copy = edit->local_path();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
        << "the copy lies in a private folder";

    // Creating the go file ends the script's waiting loop, which looks every 0.05 seconds.
    std::ofstream(go()) << "";
    ASSERT_TRUE(wait_for([&] { return read_file(served / "page.html") == "version 2, a longer one\n"; }))
        << read_file(served / "page.html");
    // The editor has closed and everything is uploaded: the edit ends and its copy goes.
    ASSERT_TRUE(wait_for([&] { return window->edit_commands().watched() == 0; }));
    EXPECT_FALSE(fs::exists(copy.parent_path()));
    EXPECT_TRUE(prompts->shown.empty()) << prompts->shown.front().text.toStdString();
}

TEST_P(RemoteEditTest, AFileChangedOnTheServerMeanwhileIsAskedAbout)
{
    select(window->right_tree, {"page.html"});
    std::ofstream(go()) << ""; // the editor saves twice at once
    // Someone else changes the file on the server before the first save is uploaded.
    window->edit_file(window->right());
    // A local path shows that the edit has got as far as its copy. Changing the server's file
    // before the edit began would make the change part of the original.
    ASSERT_TRUE(wait_for([&] { return !window->edit_commands().edits().empty() &&
                                      !window->edit_commands().edits().front().isNull() &&
                                      !window->edit_commands().edits().front()->local_path().empty(); }));
    // The new text also differs in length from the 9 bytes of "original\n", so the change shows
    // even where file times are too coarse to tell.
    std::ofstream(served / "page.html") << "changed by someone else, much longer than before\n";
    prompts->answers.push_back(false); // keep the server's version
    ASSERT_TRUE(wait_for([&] { return window->edit_commands().watched() == 0; })) << window->status_text.get();
    // Two saves, but one question: after the refusal the edit ends without asking again.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown.front().kind, "question");
    EXPECT_TRUE(prompts->shown.front().text.startsWith(QStringLiteral("page.html changed on the server")));
    EXPECT_EQ(read_file(served / "page.html"), "changed by someone else, much longer than before\n");
}

TEST_P(RemoteEditTest, F4OnALocalFileOpensItInTheEditorCommand)
{
    TempDir local;
    local.file("notes.txt", "local\n");
    std::ofstream(go()) << "";
    window->left_path.set(local.str());
    window->refresh_left_panel();
    select(window->left_tree, {"notes.txt"});
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_F4);
    // A local file is edited in place, so the second save shows in the file itself with no upload
    // between.
    EXPECT_TRUE(wait_for([&] { return read_file(local / "notes.txt") == "version 2, a longer one\n"; }));
    // Without an editor command, the desktop's application opens it.
    set_editor_command(*window->config, "");
    window->edit_file(window->left());
    ASSERT_EQ(prompts->opened.size(), 1u);
    EXPECT_EQ(prompts->opened.front(), (local / "notes.txt").string());
}

INSTANTIATE_TEST_SUITE_P(Protocols, RemoteEditTest, testing::Values("ftp", "sftp"),
                         [](const auto& info) { return std::string(info.param == "ftp" ? "Ftp" : "Sftp"); });
