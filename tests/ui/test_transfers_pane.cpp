// The Transfers pane in the window: its buttons on the selected rows or on all, the pane
// shown when items are queued and by Tools > Transfers, the queue file's unfinished items
// after a restart, the connections setting, Quit with transfers running, and the
// credentials the queue's connections log in with. The queue runs local copies here.
#include "qt_wait.h"
#include "window_fixture.h"

#include "core/config/connection_store.h"
#include "core/config/qvl_config.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/queue/transfer_queue_store.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/queue/transfer_queue_model.h"
#include "ui/queue/transfers_pane.h"
#include "ui/remote/queue_credentials.h"
#include "ui/window/preferences_dialog.h"
#include "ui/window/queue_routing.h"
#include "ui/window/transfer_commands.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace qvl::ui;
using qvl::queue::QueueItem;
using qvl::queue::QueueState;

namespace {

// Holds every copy after its first chunk until opened, so items stay running.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;

    void set_open(bool value)
    {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
};

// Copies the source to "{destination}.part" (the first half, then the rest once the gate
// is open), and renames it into place.
class LocalCopyWorker : public qvl::queue::TransferWorker {
public:
    explicit LocalCopyWorker(Gate& gate) : gate_(gate) {}

    qvl::queue::ItemOutcome run(const QueueItem& item, qvl::queue::ItemRun& run) override
    {
        std::error_code error;
        const auto size = static_cast<std::int64_t>(fs::file_size(item.source, error));
        if (error)
            return {QueueState::failed, "the source is gone"};
        const std::string content = read_file(item.source);
        const std::string partial = item.destination + ".part";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << content.substr(0, content.size() / 2);
        }
        run.progress(size / 2, size);
        {
            std::unique_lock lock(gate_.mutex);
            gate_.changed.wait(lock, [&] { return gate_.open || run.stop_requested(); });
        }
        if (run.stop_requested())
            return {QueueState::paused, {}};
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << content;
        }
        fs::rename(partial, item.destination);
        run.progress(size, size);
        return {QueueState::done, "Size checked"};
    }
    void discard(const QueueItem& item) override { fs::remove(item.destination + ".part"); }
    void abort() noexcept override
    {
        std::lock_guard lock(gate_.mutex);
        gate_.changed.notify_all();
    }

private:
    Gate& gate_;
};

// The state words the queue file holds for its files, in queue order.
std::vector<std::string> stored_states(const std::string& path)
{
    std::vector<std::string> states;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT state FROM items WHERE folder = 0 ORDER BY id", -1, &statement, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                states.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return states;
}

QAction* tools_entry(QMainWindow* root, const QString& label)
{
    for (QAction* cascade : root->menuBar()->actions())
        if (cascade->text() == QStringLiteral("Tools"))
            for (QAction* entry : cascade->menu()->actions())
                if (entry->text() == label)
                    return entry;
    return nullptr;
}

} // namespace

class TransfersPaneTest : public WindowTest {
protected:
    void TearDown() override
    {
        gate.set_open(true); // the queue's threads end when the window goes
        WindowTest::TearDown();
    }

    // A window whose queue copies locally.
    QVLMainWindow& open_queue_window()
    {
        QVLMainWindow& w = open_window();
        w.start_transfer_queue();
        host().set_worker_factory([this](const std::optional<ConnectionInfo>&, const std::string&,
                                         qvl::queue::WorkerFailure&) { return std::make_unique<LocalCopyWorker>(gate); });
        return w;
    }
    TransferQueueHost& host() { return *window->transfer_queue_host(); }
    TransfersPane& pane() { return *static_cast<TransfersPane*>(window->transfers_dock()->widget()); }

    // Files source/file{i} ("content {i}") to download into target/.
    std::vector<QueueItem> files(int count)
    {
        std::vector<QueueItem> made;
        for (int i = 0; i < count; ++i) {
            const std::string name = "file" + std::to_string(i);
            const std::string content = "content " + std::to_string(i) + std::string(100, 'x');
            QueueItem item;
            item.connection = "alice@127.0.0.1";
            item.source = home.file("source/" + name, content).string();
            item.destination = (home.path() / "target" / name).string();
            item.size = static_cast<std::int64_t>(content.size());
            made.push_back(item);
        }
        fs::create_directories(home.path() / "target");
        return made;
    }

    std::vector<QueueState> states()
    {
        std::vector<QueueState> result;
        for (const QueueItem& item : host().queue().items())
            if (!item.folder)
                result.push_back(item.state);
        return result;
    }
    // Waits for the queue's items to be in `wanted`, then brings the rows up to date.
    bool states_are(std::vector<QueueState> wanted)
    {
        const bool reached = wait_for([&] { return states() == wanted; });
        host().take_changes();
        return reached;
    }

    // Selects the top rows `rows` of the pane (none: clears the selection).
    void select_rows(std::initializer_list<int> rows)
    {
        QTreeView* view = pane().view();
        view->selectionModel()->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::string queue_path() const { return (home.path() / ".qvl" / "queue.sqlite").string(); }

    Gate gate;
};

TEST_F(TransfersPaneTest, ButtonsActOnTheSelectedRowsOrOnAllWhenNoneIsSelected)
{
    home.file(".qvl/config.json", R"({"transfers": {"connections": 1}})");
    open_queue_window();
    gate.set_open(false);
    host().enqueue(files(3));
    // One connection: the first runs (held at the gate), the others wait.
    ASSERT_TRUE(states_are({QueueState::running, QueueState::queued, QueueState::queued}));

    select_rows({2});
    EXPECT_FALSE(pane().start_button()->isEnabled());
    EXPECT_TRUE(pane().pause_button()->isEnabled());
    EXPECT_FALSE(pane().retry_button()->isEnabled());
    EXPECT_FALSE(pane().clear_button()->isEnabled());
    QTest::mouseClick(pane().pause_button(), Qt::LeftButton);
    EXPECT_EQ(states(), (std::vector{QueueState::running, QueueState::queued, QueueState::paused}));
    EXPECT_TRUE(pane().start_button()->isEnabled());
    EXPECT_FALSE(pane().pause_button()->isEnabled());

    // Nothing selected: Start takes every row, which queues the paused one again.
    select_rows({});
    EXPECT_TRUE(pane().start_button()->isEnabled());
    QTest::mouseClick(pane().start_button(), Qt::LeftButton);
    EXPECT_EQ(states(), (std::vector{QueueState::running, QueueState::queued, QueueState::queued}));

    // Cancel on a selected row that has not begun: it leaves the queue and the pane.
    select_rows({1});
    QTest::mouseClick(pane().cancel_button(), Qt::LeftButton);
    EXPECT_EQ(states(), (std::vector{QueueState::running, QueueState::queued}));
    EXPECT_EQ(pane().view()->model()->rowCount(), 2);

    gate.set_open(true);
    ASSERT_TRUE(states_are({QueueState::done, QueueState::done}));
    EXPECT_EQ(read_file(home.path() / "target/file2"), read_file(home.path() / "source/file2"));
    EXPECT_FALSE(fs::exists(home.path() / "target/file1"));
    EXPECT_FALSE(pane().start_button()->isEnabled());
    EXPECT_FALSE(pane().cancel_button()->isEnabled());
    EXPECT_TRUE(pane().clear_button()->isEnabled());
    QTest::mouseClick(pane().clear_button(), Qt::LeftButton);
    EXPECT_EQ(pane().view()->model()->rowCount(), 0);
    EXPECT_FALSE(pane().clear_button()->isEnabled());
}

TEST_F(TransfersPaneTest, AFailureStaysUntilRetriedAndDeleteCancelsOnlyTheSelection)
{
    open_queue_window();
    std::vector<QueueItem> items = files(2);
    fs::remove(items[0].source);
    host().enqueue(items);
    ASSERT_TRUE(states_are({QueueState::failed, QueueState::done}));
    const QModelIndex failed_state = pane().view()->model()->index(0, TransferQueueModel::state_column);
    EXPECT_EQ(failed_state.data().toString(), QStringLiteral("Failed: the source is gone"));
    EXPECT_TRUE(pane().retry_button()->isEnabled());

    // Delete with nothing selected does nothing.
    pane().view()->setFocus();
    QTest::keyClick(pane().view(), Qt::Key_Delete);
    EXPECT_EQ(states(), (std::vector{QueueState::failed, QueueState::done}));

    home.file("source/file0", "back again");
    QTest::mouseClick(pane().retry_button(), Qt::LeftButton);
    ASSERT_TRUE(states_are({QueueState::done, QueueState::done}));
    EXPECT_EQ(read_file(home.path() / "target/file0"), "back again");

    select_rows({1});
    QTest::keyClick(pane().view(), Qt::Key_Delete);
    EXPECT_EQ(states(), std::vector{QueueState::done});
}

TEST_F(TransfersPaneTest, ThePaneAppearsWhenItemsAreQueuedAndToolsTransfersTogglesIt)
{
    QVLMainWindow& w = open_queue_window();
    w.root->show();
    QAction* entry = tools_entry(w.root, QStringLiteral("Transfers"));
    ASSERT_NE(entry, nullptr);
    QDockWidget* dock = w.transfers_dock();
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Transfers"));
    EXPECT_EQ(w.root->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());

    host().enqueue(files(1));
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());

    entry->trigger();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());
    entry->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());

    // Closed with its own button, the pane unticks the entry.
    dock->close();
    ASSERT_TRUE(wait_for([&] { return !entry->isChecked(); }));
}

TEST_F(TransfersPaneTest, ToolsTransfersShowsThePaneBeforeTheQueueIsStarted)
{
    QVLMainWindow& w = open_window();
    EXPECT_EQ(w.transfers_dock(), nullptr);
    auto* routing = w.root->findChild<QueueRouting*>(QStringLiteral("queue_routing"));
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->host(), nullptr); // uploads and downloads run as jobs until then
    const std::string status = w.status_text.get();
    QAction* entry = tools_entry(w.root, QStringLiteral("Transfers"));
    entry->trigger();
    ASSERT_NE(w.transfers_dock(), nullptr);
    EXPECT_TRUE(w.transfers_shown());
    EXPECT_TRUE(entry->isChecked());
    // Uploads and downloads go into the window's queue from now on.
    EXPECT_EQ(routing->host(), w.transfer_queue_host());
    // An empty queue says nothing.
    EXPECT_EQ(w.status_text.get(), status);
}

TEST_F(TransfersPaneTest, ARestartShowsUnfinishedItemsPausedAndStartGoesOn)
{
    open_queue_window();
    gate.set_open(false);
    host().enqueue(files(2));
    ASSERT_TRUE(states_are({QueueState::running, QueueState::running}));
    window.reset(); // as if the program ended with the copies half done

    QVLMainWindow& w = open_queue_window();
    EXPECT_TRUE(w.transfers_shown());
    EXPECT_EQ(w.status_text.get(), "2 unfinished transfers are paused: Start in Transfers resumes them");
    const QAbstractItemModel* rows = pane().view()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0, TransferQueueModel::state_column).data().toString(), QStringLiteral("Paused"));
    EXPECT_EQ(states(), (std::vector{QueueState::paused, QueueState::paused}));

    gate.set_open(true);
    QTest::mouseClick(pane().start_button(), Qt::LeftButton);
    ASSERT_TRUE(states_are({QueueState::done, QueueState::done}));
    EXPECT_EQ(read_file(home.path() / "target/file1"), read_file(home.path() / "source/file1"));
}

TEST_F(TransfersPaneTest, OneUnfinishedItemIsCountedInTheSingular)
{
    fs::create_directories(home.path() / ".qvl");
    {
        qvl::queue::TransferQueueStore store(queue_path());
        store.add(files(1).front());
    }
    QVLMainWindow& w = open_window();
    w.start_transfer_queue();
    EXPECT_EQ(w.status_text.get(), "1 unfinished transfer is paused: Start in Transfers resumes it");
}

TEST_F(TransfersPaneTest, ThePreferencesTabShowsAndSavesTheConnectionsPerServer)
{
    struct Case {
        const char* config;
        int shown;
    };
    // Hand-edited values show as the queue reads them.
    for (const Case& c : {Case{R"({})", 3}, Case{R"({"transfers": {"connections": 7}})", 7},
                          Case{R"({"transfers": {"connections": 50}})", 10},
                          Case{R"({"transfers": {"connections": 0}})", 1},
                          Case{R"({"transfers": {"connections": "many"}})", 3}}) {
        SCOPED_TRACE(c.config);
        home.file(".qvl/config.json", c.config);
        QVLMainWindow& w = open_queue_window();
        EXPECT_EQ(host().queue().connection_limit("anywhere"), c.shown);
        w.show_preferences();
        QApplication::processEvents();
        auto* dialog = w.root->findChild<PreferencesDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->connections_per_server->value(), c.shown);
        EXPECT_EQ(dialog->connections_per_server->minimum(), 1);
        EXPECT_EQ(dialog->connections_per_server->maximum(), 10);
        dialog->close();
        window.reset();
        QApplication::processEvents();
    }

    QVLMainWindow& w = open_queue_window();
    w.show_preferences();
    QApplication::processEvents();
    auto* dialog = w.root->findChild<PreferencesDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->connections_per_server->setValue(5);
    dialog->save_preferences();
    EXPECT_EQ(w.config->get("transfers.connections"), 5);
    EXPECT_EQ(QVLConfig(home.path()).get("transfers.connections"), 5);
    // The queue follows at once.
    EXPECT_EQ(host().queue().connection_limit("anywhere"), 5);
}

TEST_F(TransfersPaneTest, QuitWithTransfersRunningAsksAndKeepsThemPausedForNextTime)
{
    home.file(".qvl/config.json", R"({"transfers": {"connections": 1}})");
    QVLMainWindow& w = open_queue_window();
    gate.set_open(false);
    host().enqueue(files(2));
    ASSERT_TRUE(states_are({QueueState::running, QueueState::queued}));

    // Cancel stays: nothing changes.
    prompts->choices = {2};
    w.on_closing();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "choice");
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Quit"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("2 transfers are not finished."));
    EXPECT_EQ(prompts->choice_buttons[0], (QStringList{QStringLiteral("Keep for Next Time"),
                                                       QStringLiteral("Cancel Transfers"), QStringLiteral("Cancel")}));
    QApplication::processEvents();
    EXPECT_FALSE(w.root.isNull());
    EXPECT_EQ(states(), (std::vector{QueueState::running, QueueState::queued}));

    prompts->choices = {0};
    w.on_closing();
    window.reset();
    // Both are paused in the file, the one that had not begun too.
    EXPECT_EQ(stored_states(queue_path()), (std::vector<std::string>{"paused", "paused"}));
    EXPECT_TRUE(fs::exists(home.path() / "target/file0.part"));
}

TEST_F(TransfersPaneTest, QuitCancellingTransfersRemovesThemAndTheirPartialFiles)
{
    QVLMainWindow& w = open_queue_window();
    gate.set_open(false);
    host().enqueue(files(1));
    ASSERT_TRUE(states_are({QueueState::running}));
    ASSERT_TRUE(wait_for([&] { return fs::exists(home.path() / "target/file0.part"); }));

    prompts->choices = {1};
    w.on_closing();
    EXPECT_EQ(prompts->shown.at(0).text, QStringLiteral("1 transfer is not finished."));
    window.reset();
    EXPECT_EQ(stored_states(queue_path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home.path() / "target/file0.part"));
    EXPECT_FALSE(fs::exists(home.path() / "target/file0"));
}

TEST_F(TransfersPaneTest, QuitAsksNothingWhenTransfersAreOnlyPausedOrDone)
{
    QVLMainWindow& w = open_queue_window();
    gate.set_open(false);
    host().enqueue(files(2));
    ASSERT_TRUE(states_are({QueueState::running, QueueState::running}));
    select_rows({0});
    QTest::mouseClick(pane().pause_button(), Qt::LeftButton);
    gate.set_open(true);
    ASSERT_TRUE(states_are({QueueState::paused, QueueState::done}));

    w.on_closing();
    EXPECT_TRUE(prompts->shown.empty());
    window.reset();
    EXPECT_EQ(stored_states(queue_path()), (std::vector<std::string>{"paused", "done"}));
}

// The credentials of the queue's connections; no secret store answers in this test.
class QueueCredentialsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
    }

    void save(const ConnectionInfo& info)
    {
        ASSERT_TRUE(ConnectionStore(window->config->connections_file).add(info));
    }
    static ConnectionInfo record(const char* name, const char* type, bool keys_only = false)
    {
        ConnectionInfo info;
        info.name = name;
        info.type = type;
        info.host = "127.0.0.1";
        info.port = 2121;
        info.username = "alice";
        info.keys_only = keys_only;
        return info;
    }
    QueueCredentials make()
    {
        return QueueCredentials(window->config->connections_file, [this]() -> UserPrompts& { return *prompts; },
                                window->root.data());
    }

    struct Answer {
        std::optional<ConnectionInfo> connection;
        std::string failure;
    };
    // Asks for `name` from `count` queue threads at once, the GUI thread answering.
    std::vector<Answer> ask_from_threads(QueueCredentials& credentials, const std::string& name, int count,
                                         const std::optional<ConnectionInfo>& remembered = std::nullopt)
    {
        std::vector<Answer> answers(static_cast<std::size_t>(count));
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (Answer& answer : answers)
            threads.emplace_back([&] {
                answer.connection = credentials.connection_for(remembered, name, answer.failure);
                ++finished;
            });
        EXPECT_TRUE(wait_for([&] { return finished == count; }));
        for (std::thread& thread : threads)
            thread.join();
        return answers;
    }
};

TEST_F(QueueCredentialsTest, ThePasswordIsAskedOnceForEveryConnectionOfTheQueue)
{
    save(record("work", "ftp"));
    auto credentials = make();
    prompts->texts = {QStringLiteral("secret")};
    for (const Answer& answer : ask_from_threads(credentials, "work", 3)) {
        ASSERT_TRUE(answer.connection);
        EXPECT_EQ(answer.connection->password, "secret");
        EXPECT_EQ(answer.connection->host, "127.0.0.1");
    }
    // Later connections too.
    EXPECT_EQ(ask_from_threads(credentials, "work", 1).at(0).connection->password, "secret");
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Transfers"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Password for work:"));
}

TEST_F(QueueCredentialsTest, ARefusalHoldsUntilTheUserStartsTransfersAgain)
{
    save(record("work", "ftp"));
    auto credentials = make();
    prompts->texts = {std::nullopt};
    for (const Answer& answer : ask_from_threads(credentials, "work", 3)) {
        EXPECT_FALSE(answer.connection);
        EXPECT_EQ(answer.failure, "no password given");
    }
    EXPECT_FALSE(ask_from_threads(credentials, "work", 1).at(0).connection);
    EXPECT_EQ(prompts->shown.size(), 1u);
    credentials.forget_refusals();
    prompts->texts = {QStringLiteral("second try")};
    EXPECT_EQ(ask_from_threads(credentials, "work", 1).at(0).connection->password, "second try");
    EXPECT_EQ(prompts->shown.size(), 2u);
}

TEST_F(QueueCredentialsTest, ARememberedConnectionOrKeysOnlyLoginAsksNothing)
{
    save(record("keys", "sftp", true));
    auto credentials = make();
    ConnectionInfo panel = record("unsaved", "ftp");
    panel.password = "from the panel";
    EXPECT_EQ(ask_from_threads(credentials, "unsaved", 1, panel).at(0).connection->password, "from the panel");
    EXPECT_EQ(ask_from_threads(credentials, "keys", 1).at(0).connection->password, "");
    const Answer missing = ask_from_threads(credentials, "gone", 1).at(0);
    EXPECT_FALSE(missing.connection);
    EXPECT_EQ(missing.failure, "no saved connection named gone");
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(QueueCredentialsTest, ClosingAnswersAThreadWaitingForTheGuiThread)
{
    save(record("work", "ftp"));
    auto credentials = make();
    Answer answer;
    std::thread waiting([&] { answer.connection = credentials.connection_for(std::nullopt, "work", answer.failure); });
    // The GUI thread is busy (no events processed) while the queue closes.
    credentials.close();
    waiting.join();
    EXPECT_FALSE(answer.connection);
    EXPECT_EQ(answer.failure, "the queue is closing");
    QApplication::processEvents();
    EXPECT_TRUE(prompts->shown.empty());
}
