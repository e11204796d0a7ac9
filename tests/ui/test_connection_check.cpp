// The connection dialogs: Test runs on a worker thread (against a server that accepts
// the connection and never answers, the window keeps handling events, and Cancel ends
// the test at once without an outcome box), the edit form's SFTP key-file field, and the
// key passphrase question.

#include "window_fixture.h"
#include "qt_wait.h"

#include "remote_test_support.h"
#include "ui/remote/connection_dialog.h"
#include "ui/remote/connection_edit_form.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/manage_connections_dialog.h"
#include "ui/remote/passphrase_prompt.h"
#include "ui/remote/password_store.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qvl::ui;

namespace {

struct SilentCase {
    const char* label;
    const char* type;
    friend void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.label; }
};

class SilentServerTest : public WindowTest, public testing::WithParamInterface<SilentCase> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_support_ = REMOTE_SUPPORT;
        saved_timeouts_ = qvl::remote_timeouts();
        REMOTE_SUPPORT = true;
        // Long enough that only Cancel can end the test while it is watched, short
        // enough that the abandoned worker is gone before the next test.
        qvl::remote_timeouts().connect = std::chrono::seconds(4);
        qvl::remote_timeouts().idle = std::chrono::seconds(4);
    }
    void TearDown() override
    {
        // The cancelled test's thread ends on its own time-out; wait for it, so no
        // thread outlives the test.
        EXPECT_TRUE(wait_for([] { return qvl::ui::ConnectionCheck::threads_running() == 0; }));
        WindowTest::TearDown();
        qvl::remote_timeouts() = saved_timeouts_;
        REMOTE_SUPPORT = saved_support_;
    }

    // Events handled by the GUI thread over `span`: a 10 ms timer's ticks.
    static int ticks_during(std::chrono::milliseconds span)
    {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QTest::qWait(static_cast<int>(span.count()));
        return ticks;
    }

    // Checks the running test, cancels it, and checks it ended at once.
    void watch_and_cancel(const QPointer<qvl::ui::ConnectionCheck>& test)
    {
        ASSERT_TRUE(test);
        EXPECT_TRUE(test->running());
        QProgressDialog* box = test->progress_box();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(wait_for([&] { return box->isVisible(); }));

        EXPECT_GE(ticks_during(std::chrono::milliseconds(500)), 10) << "the window stopped handling events";
        EXPECT_TRUE(test && test->running()) << "a silent server cannot have answered";

        const std::size_t shown_before = prompts->shown.size();
        QElapsedTimer clock;
        clock.start();
        auto* cancel = box->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_TRUE(!test || !test->running());
        EXPECT_LT(clock.elapsed(), 1000);
        QApplication::processEvents();
        EXPECT_EQ(prompts->shown.size(), shown_before) << "a cancelled test shows no outcome";
    }

    SilentListener silent;

private:
    bool saved_support_ = false;
    qvl::RemoteTimeouts saved_timeouts_;
};

TEST_P(SilentServerTest, ConnectionDialogStaysResponsiveAndCancelEndsTheTest)
{
    open_window();
    const std::string type = GetParam().type;
    if (type == "ftp")
        window->new_ftp_connection();
    else
        window->new_sftp_connection();
    auto* dialog = window->root->findChild<ConnectionDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->host_entry->setText(QStringLiteral("127.0.0.1"));
    dialog->port_entry->setText(QString::number(silent.port()));
    dialog->username_entry->setText(QStringLiteral("someone"));
    dialog->password_entry->setText(QStringLiteral("secret"));

    dialog->test_connection();
    watch_and_cancel(dialog->running_test);
    EXPECT_TRUE(dialog->isVisible());

    // The dialog takes a new test afterwards.
    dialog->test_connection();
    ASSERT_TRUE(dialog->running_test);
    EXPECT_TRUE(dialog->running_test->running());
    dialog->running_test->cancel();
}

TEST_P(SilentServerTest, ManageConnectionsTestStaysResponsiveAndCancelEndsTheTest)
{
    open_window();
    ConnectionStore store(home.str() + "/connections.json");
    ConnectionInfo record;
    record.name = "someone@127.0.0.1";
    record.type = GetParam().type;
    record.host = "127.0.0.1";
    record.port = silent.port();
    record.username = "someone";
    ASSERT_TRUE(store.add(record));
    PasswordStore passwords;
    ManageConnectionsDialog manage(store, passwords, *prompts, window->root);
    manage.show();
    ASSERT_TRUE(manage.select("someone@127.0.0.1"));
    // Without a secret store the password is asked for (FTP); SFTP goes with keys only.
    prompts->texts = {QStringLiteral("secret")};

    manage.test_button->click();
    watch_and_cancel(manage.running_test);
    EXPECT_TRUE(manage.isVisible());
}

using SilentFtpsServerTest = SilentServerTest;

// An FTPS record whose password is to be asked has its certificate checked first, on the
// worker thread under the same progress box; a Cancel there ends it with no password
// asked and nothing connected.
TEST_F(SilentFtpsServerTest, TheCertificateCheckBeforeThePasswordPromptCanBeCancelled)
{
    open_window();
    ConnectionStore store(home.str() + "/connections.json");
    ConnectionInfo record;
    record.name = "someone@127.0.0.1";
    record.type = "ftps";
    record.host = "127.0.0.1";
    record.port = silent.port();
    record.username = "someone";
    ASSERT_TRUE(store.add(record));
    PasswordStore passwords;
    ManageConnectionsDialog manage(store, passwords, *prompts, window->root);
    std::vector<ConnectionInfo> requested;
    QObject::connect(&manage, &ManageConnectionsDialog::connect_requested,
                     [&](const ConnectionInfo& info) { requested.push_back(info); });
    manage.show();
    ASSERT_TRUE(manage.select("someone@127.0.0.1"));
    prompts->texts = {QStringLiteral("secret")};

    for (QPushButton* button : {manage.test_button, manage.connect_button}) {
        SCOPED_TRACE(button->text().toStdString());
        button->click();
        watch_and_cancel(manage.running_test);
        EXPECT_EQ(prompts->count("text"), 0u);
    }
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(manage.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SilentServerTest,
                         testing::Values(SilentCase{"Ftp", "ftp"}, SilentCase{"Sftp", "sftp"}),
                         [](const testing::TestParamInfo<SilentCase>& info) { return info.param.label; });

} // namespace

namespace {

// Manage Connections' edit form: an SFTP record gets a key-file field, FTP none.
TEST(ConnectionEditFormKeyFile, SftpRecordsGainAnOptionalKeyFile)
{
    ConnectionInfo sftp;
    sftp.type = "sftp";
    sftp.host = "h.example";
    sftp.username = "me";
    sftp.key_file = "/old/key";
    ConnectionEditForm form(sftp, nullptr);
    ASSERT_NE(form.key_file_entry, nullptr);
    EXPECT_EQ(form.key_file_entry->text(), QStringLiteral("/old/key"));
    form.key_file_entry->setText(QStringLiteral("  /home/me/.ssh/id_work  "));
    EXPECT_EQ(form.edited_record()->key_file, "/home/me/.ssh/id_work");
    form.key_file_entry->clear();
    EXPECT_EQ(form.edited_record()->key_file, std::nullopt);

    ConnectionInfo ftp = sftp;
    ftp.type = "ftp";
    ConnectionEditForm ftp_form(ftp, nullptr);
    EXPECT_EQ(ftp_form.key_file_entry, nullptr);
}

} // namespace

namespace {

// The passphrase question: asked on the GUI thread also when a worker asks, through
// the window's prompts; without a secret store nothing is kept, so it asks each time.
TEST(PassphrasePrompt, AsksOnTheGuiThreadForAWorkerAndKeepsNothing)
{
    ScriptedPrompts prompts;
    PasswordStore passwords;
    QWidget parent;
    const PassphraseQuestion question = qvl::ui::make_passphrase_question(
        [&]() -> UserPrompts& { return prompts; }, passwords, &parent);

    prompts.texts = {QStringLiteral("first"), QStringLiteral("second"), std::nullopt};
    std::optional<std::string> from_worker;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        from_worker = question("/keys/id_work");
        done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(from_worker, "first");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "text");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("Key Passphrase"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("Passphrase for the key /keys/id_work:"));

    EXPECT_EQ(question("/keys/id_work"), "second");
    EXPECT_EQ(question("/keys/id_work"), std::nullopt); // declined
    EXPECT_EQ(prompts.shown.size(), 3u);
}

} // namespace
