// Uploads and downloads between a local panel and a panel on the fixture's FTP server go
// into the transfer queue when the window has one; the conflict dialog's Resume; job
// questions asked from several threads without a job window.
#include "window_fixture.h"
#include "qt_wait.h"

#include "remote_test_support.h"
#include "jobs/queue/transfer_worker.h"
#include "ui/jobs/conflict_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/jobs/gui_job_questions.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/widgets/native_text.h"
#include "ui/window/queue_routing.h"
#include "ui/window/transfer_commands.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include <unistd.h>

using namespace qvl::ui;
using qvl::queue::QueueItem;
using qvl::queue::QueueState;
using qvl::queue::TransferDirection;

namespace {

namespace fs = std::filesystem;

// Runs items by copying between the local disk and the FTP server's folder on disk, so
// that what the routing queued can be seen arriving without the remote worker.
class DiskWorker : public qvl::queue::TransferWorker {
public:
    explicit DiskWorker(std::string served_root)
        : served_root_(std::move(served_root))
    {
    }
    qvl::queue::ItemOutcome run(const QueueItem& item, qvl::queue::ItemRun& run) override
    {
        const bool upload = item.direction == TransferDirection::upload;
        const fs::path from = upload ? fs::path(item.source) : fs::path(served_root_ + item.source);
        const fs::path to = upload ? fs::path(served_root_ + item.destination) : fs::path(item.destination);
        std::error_code error;
        // A folder to make: the item says so, or what it names is a folder.
        if (item.directory || fs::is_directory(from)) {
            fs::create_directories(to, error);
        } else {
            fs::create_directories(to.parent_path(), error);
            if (!error)
                fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        }
        if (error)
            return {QueueState::failed, error.message(), false};
        run.progress(item.size, item.size);
        return {QueueState::done, "Size checked", false};
    }
    void discard(const QueueItem&) override {}
    void abort() noexcept override {}

private:
    std::string served_root_;
};

ConnectionInfo server()
{
    ConnectionInfo info = fixture_server("ftp");
    info.name = *info.username + "@127.0.0.1";
    return info;
}

template <typename T>
bool ready(const std::future<T>& answer)
{
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

template <typename Widget>
Widget* visible_widget()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<Widget*>(top); candidate && candidate->isVisible())
            return candidate;
        for (auto* candidate : top->findChildren<Widget*>())
            if (candidate->isVisible())
                return candidate;
    }
    return nullptr;
}

template <typename Widget>
Widget* wait_for_widget()
{
    Widget* found = nullptr;
    wait_for([&] { return (found = visible_widget<Widget>()) != nullptr; });
    return found;
}

} // namespace

class TransferRoutingTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        REMOTE_SUPPORT = true;
        saved_timeouts_ = qvl::remote_timeouts();
        qvl::remote_timeouts().connect = std::chrono::seconds(5);
        qvl::remote_timeouts().idle = std::chrono::seconds(5);
        served_root = ServerEnv::get()["FTP_ROOT"];
        remote_path = ServerEnv::get()["FTP_SCRATCH"] + "/routing-" + std::to_string(::getpid());
        ftp_folder = fs::path(served_root + remote_path);
        fs::create_directories(ftp_folder / "inner folder");
        std::ofstream(ftp_folder / "file.txt") << "remote text";

        host = std::make_unique<TransferQueueHost>(
            (queue_dir / "queue.sqlite").string(),
            [this](const std::optional<ConnectionInfo>& remembered, const std::string& connection,
                   qvl::queue::WorkerFailure&) -> std::unique_ptr<qvl::queue::TransferWorker> {
                std::lock_guard lock(opened_mutex);
                opened.emplace_back(connection, remembered);
                return std::make_unique<DiskWorker>(served_root);
            },
            2);

        open_window();
        window->root->show();
        routing = window->root->findChild<QueueRouting*>(QStringLiteral("queue_routing"));
        ASSERT_NE(routing, nullptr);
        routing->set_host(host.get());
        window->left_path.set(local.str());
        window->refresh_left_panel();
        window->open_remote(server(), remote_path);
        ASSERT_TRUE(wait_for([&] { return window->status_text.get() == "Listed 2 items in " + remote_path; }))
            << window->status_text.get();
    }
    void TearDown() override
    {
        window.reset();
        host.reset();
        std::error_code ignored;
        fs::remove_all(ftp_folder, ignored);
        qvl::remote_timeouts() = saved_timeouts_;
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }

    // Accepts the confirmation titled `verb` (with the destination typed over, if
    // `typed`) and waits until the queue has run dry.
    void confirm_and_run(const std::string& expected_destination, const QString& verb = QStringLiteral("Copy"),
                         const QString& typed = {})
    {
        auto* confirm = wait_for_widget<CopyConfirmDialog>();
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->windowTitle(), verb);
        EXPECT_EQ(confirm->destination(), expected_destination);
        if (!typed.isEmpty())
            confirm->destination_edit()->setText(typed);
        QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return window->status_text.get().rfind("Queued ", 0) == 0; }))
            << window->status_text.get();
        ASSERT_TRUE(wait_for([&] { return host->queue().active_count() == 0; }));
    }

    // The queue's items: files (parent 0), and each folder row's files by its id.
    std::vector<QueueItem> items() const { return host->queue().items(); }
    std::optional<QueueItem> item_from(const std::string& source) const
    {
        for (const QueueItem& item : items())
            if (item.source == source)
                return item;
        return std::nullopt;
    }

    void expect_no_job_window_or_summary() const
    {
        EXPECT_TRUE(window->root->findChildren<JobProgressDialog*>().isEmpty());
        EXPECT_EQ(visible_widget<QMessageBox>(), nullptr);
    }

    TempDir local;
    TempDir queue_dir;
    std::string served_root;
    std::string remote_path;
    fs::path ftp_folder;
    std::unique_ptr<TransferQueueHost> host;
    QueueRouting* routing = nullptr;
    std::mutex opened_mutex;
    std::vector<std::pair<std::string, std::optional<ConnectionInfo>>> opened;
    qvl::RemoteTimeouts saved_timeouts_;
};

TEST_F(TransferRoutingTest, F5FromTheLocalPanelQueuesAnUploadOfFilesAndFolderRows)
{
    local.file("local.txt", "x");
    local.file("tree/a.txt", "first");
    local.file("tree/sub/b.bin", std::string("\0\r\n\xff", 4));
    local.dir("tree/empty");
    window->refresh_left_panel();
    ASSERT_TRUE(wait_for([&] { return names(window->left_tree).size() == 2; }));
    select(window->left_tree, {"local.txt", "tree"});
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_F5);
    confirm_and_run(remote_path);
    EXPECT_EQ(window->status_text.get(), "Queued 3 files and 1 empty folder for upload");
    expect_no_job_window_or_summary();

    const std::optional<QueueItem> file = item_from(local.str() + "/local.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->destination, remote_path + "/local.txt");
    EXPECT_EQ(file->direction, TransferDirection::upload);
    EXPECT_EQ(file->parent, 0);
    const QueueItem row = item_from(local.str() + "/tree").value_or(QueueItem{});
    EXPECT_TRUE(row.folder);
    EXPECT_EQ(row.destination, remote_path + "/tree");
    EXPECT_EQ(row.parent, 0);
    for (const char* inside : {"/tree/a.txt", "/tree/sub/b.bin", "/tree/empty"}) {
        const std::optional<QueueItem> child = item_from(local.str() + inside);
        ASSERT_TRUE(child) << inside;
        EXPECT_EQ(child->parent, row.id) << inside;
        EXPECT_EQ(child->destination, remote_path + inside);
    }
    for (const QueueItem& item : items())
        EXPECT_EQ(item.connection, *server().name);

    // The queue's worker was opened for the panel's connection, password and all.
    {
        std::lock_guard lock(opened_mutex);
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened[0].first, *server().name);
        ASSERT_TRUE(opened[0].second.has_value());
        EXPECT_EQ(opened[0].second->password, server().password);
    }
    EXPECT_EQ(read_file(ftp_folder / "tree/sub/b.bin"), std::string("\0\r\n\xff", 4));
    EXPECT_TRUE(fs::is_directory(ftp_folder / "tree/empty"));
}

TEST_F(TransferRoutingTest, F6FromTheRemotePanelQueuesADownload)
{
    std::ofstream(ftp_folder / "inner folder/deep.txt") << "deep";
    fs::create_directories(ftp_folder / "inner folder/nothing here");
    window->refresh_right_panel();
    ASSERT_TRUE(wait_for([&] { return !window->right().busy() && names(window->right_tree).size() == 2; }));
    select(window->right_tree, {"file.txt", "inner folder"});
    window->right_tree->setFocus();
    QApplication::processEvents();
    QTest::keyClick(window->right_tree, Qt::Key_F6);
    confirm_and_run(local.str(), QStringLiteral("Move"));
    EXPECT_EQ(window->status_text.get(), "Queued 2 files and 1 empty folder for download");
    expect_no_job_window_or_summary();

    for (const QueueItem& item : items()) {
        EXPECT_EQ(item.direction, TransferDirection::download) << item.source;
        EXPECT_EQ(item.destination.rfind(local.str() + "/", 0), 0u) << item.destination;
    }
    const std::optional<QueueItem> file = item_from(remote_path + "/file.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 11);
    EXPECT_EQ(file->destination, local.str() + "/file.txt");
    const QueueItem row = item_from(remote_path + "/inner folder").value_or(QueueItem{});
    EXPECT_TRUE(row.folder);
    const std::optional<QueueItem> deep = item_from(remote_path + "/inner folder/deep.txt");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->parent, row.id);
    EXPECT_EQ(read_file(local / "inner folder/deep.txt"), "deep");
    EXPECT_TRUE(fs::is_directory(local / "inner folder/nothing here"));
}

TEST_F(TransferRoutingTest, EntriesDroppedOnTheRemotePanelFromAnotherProgramAreQueuedIntoTheConfirmedFolder)
{
    const TempDir elsewhere;
    elsewhere.file("dropped.txt", "dropped");
    Q_EMIT window->right().dropped({(elsewhere / "dropped.txt").string()}, remote_path, false, nullptr);
    // The folder typed into the confirmation is where it goes.
    confirm_and_run(remote_path, QStringLiteral("Copy"), QString::fromStdString(remote_path + "/inner folder"));
    EXPECT_EQ(window->status_text.get(), "Queued 1 file for upload");
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].destination, remote_path + "/inner folder/dropped.txt");
    EXPECT_EQ(read_file(ftp_folder / "inner folder/dropped.txt"), "dropped");
    expect_no_job_window_or_summary();
}

TEST_F(TransferRoutingTest, EntriesThatCannotBeListedAreNamedAndTheRestIsQueued)
{
    std::ofstream(ftp_folder / "file.txt") << "grown remote text";
    std::vector<std::string> sources = {remote_path + "/file.txt", remote_path + "/gone"};
    Q_EMIT window->left().dropped(sources, local.str(), false, &window->right());
    confirm_and_run(local.str());
    EXPECT_EQ(window->status_text.get(), "Queued 1 file for download; 1 failed: " + remote_path
                                             + "/gone: No such file or folder on the server");
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].size, 17);
}

// ---- The conflict dialog's Resume and the questions' threads -----------------------------

class QueueQuestionsTest : public testing::Test {
protected:
    static qvl::jobs::ConflictQuestion question(std::uint64_t partial_bytes)
    {
        qvl::jobs::ConflictQuestion asked;
        asked.source = "/srv/big.iso";
        asked.target = "/home/me/big.iso";
        asked.source_size = 10'000'000;
        asked.target_size = 1'000;
        asked.proposed_name = "big (2).iso";
        asked.partial_bytes = partial_bytes;
        return asked;
    }
};

TEST_F(QueueQuestionsTest, ResumeIsOfferedOnlyWhereAPartialFileIsThere)
{
    struct Case {
        std::uint64_t partial_bytes;
        bool offered;
    };
    for (const Case c : {Case{0, false}, Case{3'355'443, true}}) {
        SCOPED_TRACE(c.partial_bytes);
        ConflictDialog dialog(question(c.partial_bytes), nullptr);
        dialog.show();
        QPushButton* resume = dialog.button(qvl::jobs::ConflictChoice::resume);
        ASSERT_NE(resume, nullptr);
        EXPECT_EQ(resume->isVisible(), c.offered);
        EXPECT_EQ(resume->isDefault(), c.offered);
        EXPECT_EQ(dialog.button(qvl::jobs::ConflictChoice::skip)->isDefault(), !c.offered);
        auto* partial = dialog.findChild<QLabel*>(QStringLiteral("partial_copy"));
        EXPECT_EQ(partial != nullptr, c.offered);
        if (c.offered) {
            EXPECT_EQ(partial->text(), QStringLiteral("A partial copy of %1 is there from an earlier transfer.")
                                           .arg(size_text(c.partial_bytes)));
            dialog.apply_to_all_box()->setChecked(true);
            QTest::mouseClick(resume, Qt::LeftButton);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.answer().choice, qvl::jobs::ConflictChoice::resume);
            EXPECT_TRUE(dialog.answer().apply_to_all);
        }
    }
}

TEST_F(QueueQuestionsTest, SeveralThreadsAskOverTheWindowWithoutAJobWindow)
{
    QMainWindow window;
    window.show();
    auto questions = std::make_shared<GuiJobQuestions>(&window);
    auto first = std::async(std::launch::async, [&] { return questions->ask_conflict(question(100)); });
    auto second = std::async(std::launch::async, [&] { return questions->ask_conflict(question(0)); });

    // Each dialog stands over the window; each thread gets the answer to its own.
    QList<ConflictDialog*> dialogs;
    ASSERT_TRUE(wait_for([&] {
        dialogs = window.findChildren<ConflictDialog*>();
        return dialogs.size() == 2;
    }));
    for (ConflictDialog* dialog : dialogs) {
        QPushButton* resume = dialog->button(qvl::jobs::ConflictChoice::resume);
        QTest::mouseClick(resume->isVisibleTo(dialog) ? resume : dialog->button(qvl::jobs::ConflictChoice::skip),
                          Qt::LeftButton);
    }
    ASSERT_TRUE(wait_for([&] { return ready(first) && ready(second); }));
    EXPECT_EQ(first.get().choice, qvl::jobs::ConflictChoice::resume);
    EXPECT_EQ(second.get().choice, qvl::jobs::ConflictChoice::skip);
}

TEST_F(QueueQuestionsTest, AQuestionWhoseWindowGoesOrWhoseOwnerClosesIsAnsweredCancel)
{
    auto window = std::make_unique<QMainWindow>();
    window->show();
    auto questions = std::make_shared<GuiJobQuestions>(window.get());

    auto error = std::async(std::launch::async, [&] { return questions->ask_error({"/srv/x", "Permission denied"}); });
    ASSERT_TRUE(wait_for([&] { return window->findChild<QMessageBox*>() != nullptr; }));
    window.reset(); // the box goes with it, unanswered
    ASSERT_TRUE(wait_for([&] { return ready(error); }));
    EXPECT_EQ(error.get(), qvl::jobs::ErrorChoice::cancel);
    // Later questions over the window that has gone are not shown at all.
    auto later = std::async(std::launch::async, [&] { return questions->ask_conflict(question(0)); });
    ASSERT_TRUE(wait_for([&] { return ready(later); }));
    EXPECT_EQ(later.get().choice, qvl::jobs::ConflictChoice::cancel);

    QMainWindow other;
    other.show();
    auto closing = std::make_shared<GuiJobQuestions>(&other);
    auto conflict = std::async(std::launch::async, [&] { return closing->ask_conflict(question(5)); });
    ASSERT_TRUE(wait_for([&] { return other.findChild<ConflictDialog*>() != nullptr; }));
    closing->close_questions();
    ASSERT_TRUE(wait_for([&] { return ready(conflict) && other.findChild<ConflictDialog*>() == nullptr; }));
    EXPECT_EQ(conflict.get().choice, qvl::jobs::ConflictChoice::cancel);
}

TEST_F(TransferRoutingTest, TheRemotePanelListsTheFilesAnUploadBroughtOnceTheyArrive)
{
    // The window's own queue, whose arrivals the window follows, running the test's worker.
    TransferQueueHost* window_host = window->transfer_queue_host();
    ASSERT_NE(window_host, nullptr);
    window_host->set_worker_factory([this](const std::optional<ConnectionInfo>&, const std::string&,
                                           qvl::queue::WorkerFailure&) -> std::unique_ptr<qvl::queue::TransferWorker> {
        return std::make_unique<DiskWorker>(served_root);
    });
    routing->set_host(window_host);
    local.file("arriving.txt", "new");
    window->refresh_left_panel();
    ASSERT_TRUE(wait_for([&] { return names(window->left_tree).size() == 1; }));
    select(window->left_tree, {"arriving.txt"});
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_F5);
    auto* confirm = wait_for_widget<CopyConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return window_host->queue().active_count() == 0 && !window_host->queue().items().empty(); }));
    EXPECT_TRUE(wait_for([&] {
        const auto shown = names(window->right_tree);
        return std::find(shown.begin(), shown.end(), "arriving.txt") != shown.end();
    })) << "the remote panel was not listed again";
}
