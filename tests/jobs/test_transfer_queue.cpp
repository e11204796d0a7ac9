// The transfer queue's scheduling, with workers that copy real files between two local
// folders: several connections per server, a server that allows fewer, pause and resume
// from the partial file, cancel, a server that cannot be reached, and a restart.

#include "jobs/queue/transfer_queue.h"
#include "jobs/queue/remote_transfer_worker.h"

#include "temp_dir.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace qvl::queue;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t chunk = 4096;

// What the workers of one test share: the server's connection limit, a gate that holds
// every run after its first chunk until the test opens it, and what happened.
struct FakeServerState {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed_connections = 100;
    bool reachable = true;
    bool gate_open = true;
    int open_connections = 0;
    int running = 0;
    int peak_running = 0;
    int at_gate = 0; // runs that wrote their first chunk and wait at the gate
    std::vector<std::int64_t> resumed_from; // the offset each run began at
    std::set<std::string> folder_sources;   // what each run was told of its folder row

    void wait_for_gate(const ItemRun& run)
    {
        std::unique_lock lock(mutex);
        ++at_gate;
        changed.wait(lock, [&] { return gate_open || run.stop_requested(); });
        --at_gate;
    }
    // Waits until `count` runs have written their first chunk and wait at the gate.
    bool wait_at_gate(int count)
    {
        return poll_until([&] {
            std::lock_guard lock(mutex);
            return at_gate == count;
        });
    }
    void open_gate()
    {
        std::lock_guard lock(mutex);
        gate_open = true;
        changed.notify_all();
    }
};

// Copies source to "{destination}.part" a chunk at a time, going on from a partial file,
// and renames it into place when complete.
class LocalCopyWorker : public TransferWorker {
public:
    explicit LocalCopyWorker(FakeServerState& state) : state_(state) {}
    ~LocalCopyWorker() override
    {
        std::lock_guard lock(state_.mutex);
        --state_.open_connections;
    }

    ItemOutcome run(const QueueItem& item, ItemRun& run) override
    {
        {
            std::lock_guard lock(state_.mutex);
            state_.peak_running = std::max(state_.peak_running, ++state_.running);
            state_.folder_sources.insert(run.folder_source());
        }
        const ItemOutcome outcome = copy(item, run);
        std::lock_guard lock(state_.mutex);
        --state_.running;
        return outcome;
    }
    void discard(const QueueItem& item) override { fs::remove(item.destination + ".part"); }
    void abort() noexcept override
    {
        std::lock_guard lock(state_.mutex);
        state_.changed.notify_all();
    }

private:
    ItemOutcome copy(const QueueItem& item, ItemRun& run)
    {
        const std::string partial = item.destination + ".part";
        std::error_code error;
        std::int64_t offset = fs::exists(partial) ? static_cast<std::int64_t>(fs::file_size(partial)) : 0;
        const auto size = static_cast<std::int64_t>(fs::file_size(item.source, error));
        if (error)
            return {QueueState::failed, "the source is gone"};
        {
            std::lock_guard lock(state_.mutex);
            state_.resumed_from.push_back(offset);
        }
        std::ifstream in(item.source, std::ios::binary);
        std::ofstream out(partial, std::ios::binary | std::ios::app);
        in.seekg(offset);
        std::string buffer(chunk, '\0');
        bool first = true;
        while (offset < size) {
            if (run.stop_requested())
                return {QueueState::paused, {}};
            in.read(buffer.data(), chunk);
            out.write(buffer.data(), in.gcount());
            out.flush();
            offset += in.gcount();
            run.progress(offset, size);
            if (first) {
                first = false;
                state_.wait_for_gate(run);
            }
        }
        out.close();
        fs::rename(partial, item.destination);
        return {QueueState::done, "Size checked"};
    }

    FakeServerState& state_;
};

struct QueueFixture {
    TempDir dir;
    fs::path source = dir.dir("source");
    fs::path target = dir.dir("target");
    FakeServerState server;
    std::unique_ptr<TransferQueueStore> store = std::make_unique<TransferQueueStore>((dir / "queue.sqlite").string());

    WorkerFactory factory()
    {
        return [this](const std::string&, WorkerFailure& failure) -> std::unique_ptr<TransferWorker> {
            std::lock_guard lock(server.mutex);
            if (!server.reachable) {
                failure.reason = "could not connect to 127.0.0.1 port 1: Connection refused";
                return nullptr;
            }
            if (server.open_connections >= server.allowed_connections) {
                failure.reason = "421 Too many connections";
                failure.refused_another_connection = true;
                return nullptr;
            }
            ++server.open_connections;
            return std::make_unique<LocalCopyWorker>(server);
        };
    }

    std::vector<QueueItem> files(int count, std::size_t size)
    {
        std::vector<QueueItem> made;
        for (int i = 0; i < count; ++i) {
            const std::string name = "file" + std::to_string(i);
            std::string content(size, 'a' + static_cast<char>(i % 26));
            dir.file("source/" + name, content);
            QueueItem item;
            item.connection = "alice@127.0.0.1";
            item.direction = TransferDirection::download;
            item.source = (source / name).string();
            item.destination = (target / name).string();
            item.size = static_cast<std::int64_t>(size);
            made.push_back(item);
        }
        return made;
    }

    static bool all_in(const TransferQueue& queue, QueueState state)
    {
        for (const QueueItem& item : queue.items()) {
            if (!item.folder && item.state != state)
                return false;
        }
        return true;
    }
};

} // namespace

TEST(TransferQueueTest, RunsItemsOverAsManyConnectionsAsTheSettingAllows)
{
    QueueFixture f;
    f.server.gate_open = false;
    TransferQueue queue(*f.store, f.factory(), 3);
    const std::vector<QueueItem> files = f.files(12, 3 * chunk);
    QueueItem folder;
    folder.connection = "alice@127.0.0.1";
    folder.source = f.source.string();
    folder.destination = f.target.string();
    queue.enqueue_folder(folder, files);
    // Three runs at once, each held after its first chunk: the queue opened three connections.
    ASSERT_TRUE(f.server.wait_at_gate(3));
    f.server.open_gate();
    ASSERT_TRUE(poll_until([&] { return queue.active_count() == 0; }));
    EXPECT_TRUE(QueueFixture::all_in(queue, QueueState::done));
    EXPECT_EQ(f.server.peak_running, 3);
    for (const QueueItem& file : files)
        EXPECT_EQ(read_file(file.destination), read_file(file.source)) << file.destination;
    {
        // Each file is told its folder row's source, where a move stops removing folders.
        std::lock_guard lock(f.server.mutex);
        EXPECT_EQ(f.server.folder_sources, std::set<std::string>{f.source.string()});
    }
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(f.server.mutex);
        return f.server.open_connections == 0;
    })) << "connections are closed once the queue has nothing left for the server";
}

TEST(TransferQueueTest, AServerThatAllowsFewerConnectionsGetsEveryItemDone)
{
    QueueFixture f;
    f.server.allowed_connections = 2;
    f.server.gate_open = false;
    TransferQueue queue(*f.store, f.factory(), 5);
    queue.enqueue(f.files(10, 2 * chunk));
    ASSERT_TRUE(poll_until([&] { return queue.connection_limit("alice@127.0.0.1") == 2; }));
    f.server.open_gate();
    ASSERT_TRUE(poll_until([&] { return queue.active_count() == 0; }));
    EXPECT_TRUE(QueueFixture::all_in(queue, QueueState::done)) << "a refused connection fails no item";
    EXPECT_LE(f.server.peak_running, 2);
}

// Connections open at the same time: the one refused may be answered before the one that
// works. The refusal must not fail the items while another connection may still work.
TEST(TransferQueueTest, ARefusalWhileAnotherConnectionIsStillOpeningFailsNoItem)
{
    QueueFixture f;
    f.server.allowed_connections = 1;
    TransferQueue* running_queue = nullptr;
    std::mutex queue_mutex;
    WorkerFactory plain = f.factory();
    WorkerFactory factory = [&](const std::string& connection, WorkerFailure& failure) {
        std::unique_ptr<TransferWorker> worker = plain(connection, failure);
        if (worker) {
            // The connection that works is answered only after the refusal was taken in.
            EXPECT_TRUE(poll_until([&] {
                std::lock_guard lock(queue_mutex);
                return running_queue && running_queue->connection_limit(connection) == 1;
            }));
        }
        return worker;
    };
    TransferQueue queue(*f.store, factory, 2);
    {
        std::lock_guard lock(queue_mutex);
        running_queue = &queue;
    }
    queue.enqueue(f.files(4, chunk));
    ASSERT_TRUE(poll_until([&] { return queue.active_count() == 0; }));
    EXPECT_TRUE(QueueFixture::all_in(queue, QueueState::done));
}

TEST(TransferQueueTest, PauseKeepsThePartialFileAndStartGoesOnFromIt)
{
    QueueFixture f;
    f.server.gate_open = false;
    TransferQueue queue(*f.store, f.factory(), 1);
    const std::vector<QueueItem> files = f.files(1, 5 * chunk);
    const std::int64_t id = queue.enqueue(files).at(0);
    ASSERT_TRUE(f.server.wait_at_gate(1));
    queue.pause(std::vector<std::int64_t>{id});
    ASSERT_TRUE(poll_until([&] { return QueueFixture::all_in(queue, QueueState::paused); }));
    EXPECT_EQ(fs::file_size(files[0].destination + ".part"), static_cast<std::uintmax_t>(chunk));
    EXPECT_FALSE(fs::exists(files[0].destination));

    f.server.open_gate();
    queue.start(std::vector<std::int64_t>{id});
    ASSERT_TRUE(poll_until([&] { return QueueFixture::all_in(queue, QueueState::done); }));
    EXPECT_EQ(read_file(files[0].destination), read_file(files[0].source));
    std::lock_guard lock(f.server.mutex);
    EXPECT_EQ(f.server.resumed_from, (std::vector<std::int64_t>{0, chunk}));
}

TEST(TransferQueueTest, CancelRemovesTheItemsAndWhatTheyLeft)
{
    QueueFixture f;
    f.server.gate_open = false;
    TransferQueue queue(*f.store, f.factory(), 1);
    const std::vector<QueueItem> files = f.files(3, 4 * chunk);
    const std::vector<std::int64_t> ids = queue.enqueue(files);
    ASSERT_TRUE(f.server.wait_at_gate(1));
    queue.cancel(ids); // one running, two waiting
    ASSERT_TRUE(poll_until([&] { return queue.items().empty(); }));
    EXPECT_TRUE(f.store->items().empty());
    for (const QueueItem& file : files) {
        EXPECT_FALSE(fs::exists(file.destination));
        EXPECT_FALSE(fs::exists(file.destination + ".part"));
    }
    const QueueChanges changes = queue.take_changes();
    EXPECT_EQ(changes.removed.size(), 3u);
}

TEST(TransferQueueTest, AServerThatCannotBeReachedFailsItsItemsUntilRetried)
{
    QueueFixture f;
    f.server.reachable = false;
    TransferQueue queue(*f.store, f.factory(), 3);
    const std::vector<std::int64_t> ids = queue.enqueue(f.files(4, chunk));
    ASSERT_TRUE(poll_until([&] { return QueueFixture::all_in(queue, QueueState::failed); }));
    EXPECT_EQ(queue.items().front().reason, "could not connect to 127.0.0.1 port 1: Connection refused");

    {
        std::lock_guard lock(f.server.mutex);
        f.server.reachable = true;
    }
    queue.retry(ids);
    ASSERT_TRUE(poll_until([&] { return QueueFixture::all_in(queue, QueueState::done); }));
}

TEST(TransferQueueTest, ItemsRunningWhenTheQueueCloseComeBackPausedAndFinish)
{
    QueueFixture f;
    f.server.gate_open = false;
    const std::vector<QueueItem> files = f.files(4, 3 * chunk);
    {
        TransferQueue queue(*f.store, f.factory(), 2);
        queue.enqueue(files);
        ASSERT_TRUE(f.server.wait_at_gate(2));
    } // closing stops the running items and keeps their partial files
    f.store.reset();
    f.store = std::make_unique<TransferQueueStore>((f.dir / "queue.sqlite").string());
    EXPECT_EQ(f.store->unfinished_at_open(), 4u);

    f.server.open_gate();
    TransferQueue queue(*f.store, f.factory(), 2);
    EXPECT_TRUE(QueueFixture::all_in(queue, QueueState::paused));
    std::vector<std::int64_t> all;
    for (const QueueItem& item : queue.items())
        all.push_back(item.id);
    queue.start(all);
    ASSERT_TRUE(poll_until([&] { return QueueFixture::all_in(queue, QueueState::done); }));
    for (const QueueItem& file : files)
        EXPECT_EQ(read_file(file.destination), read_file(file.source));
    std::lock_guard lock(f.server.mutex);
    EXPECT_EQ(std::count(f.server.resumed_from.begin(), f.server.resumed_from.end(), chunk), 2)
        << "the two files stopped after their first chunk went on from it";
}

TEST(TransferQueueTest, ClearFinishedTakesDoneFilesAndTheFoldersTheyEmpty)
{
    QueueFixture f;
    TransferQueue queue(*f.store, f.factory(), 2);
    std::vector<QueueItem> files = f.files(3, chunk);
    QueueItem folder;
    folder.connection = "alice@127.0.0.1";
    folder.source = f.source.string();
    folder.destination = f.target.string();
    const std::int64_t folder_id = queue.enqueue_folder(folder, std::vector<QueueItem>(files.begin(), files.begin() + 2));
    queue.enqueue(std::vector<QueueItem>(files.begin() + 2, files.end()));
    ASSERT_TRUE(poll_until([&] { return queue.active_count() == 0; }));
    queue.take_changes();

    queue.clear_finished();
    EXPECT_TRUE(queue.items().empty());
    EXPECT_TRUE(f.store->items().empty());
    std::vector<std::int64_t> removed = queue.take_changes().removed;
    EXPECT_EQ(removed.size(), 4u);
    EXPECT_NE(std::find(removed.begin(), removed.end(), folder_id), removed.end());
}

namespace {

// Answers conflicts as scripted, and notes how many questions were open at once.
class ScriptedConflicts : public qvl::jobs::JobQuestions {
public:
    explicit ScriptedConflicts(qvl::jobs::ConflictAnswer answer) : answer_(std::move(answer)) {}
    qvl::jobs::ConflictAnswer ask_conflict(const qvl::jobs::ConflictQuestion&) override
    {
        const int now = ++open_;
        peak_ = std::max(peak_.load(), now);
        ++asked_;
        // Long enough for another thread's question to overlap, were it let through.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --open_;
        return answer_;
    }
    qvl::jobs::ErrorChoice ask_error(const qvl::jobs::ErrorQuestion&) override { return qvl::jobs::ErrorChoice::skip; }

    std::atomic<int> open_{0};
    std::atomic<int> peak_{0};
    std::atomic<int> asked_{0};

private:
    qvl::jobs::ConflictAnswer answer_;
};

} // namespace

// Several connections reach conflicts at once: the user sees one question at a time, and
// an answer for all stands for every later conflict of the queue until forgotten.
TEST(QueueConflictsTest, AsksOneAtATimeAndKeepsAnAnswerForAll)
{
    using qvl::jobs::ConflictChoice;
    struct Case {
        const char* name;
        qvl::jobs::ConflictAnswer answer;
        int asked; // of six questions from three threads
    };
    const Case cases[] = {
        {"each answered", {ConflictChoice::overwrite, {}, false}, 6},
        {"answered for all", {ConflictChoice::rename, "mine.txt", true}, 1},
        {"cancel is never for all", {ConflictChoice::cancel, {}, true}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto questions = std::make_shared<ScriptedConflicts>(c.answer);
        QueueConflicts conflicts(questions);
        std::vector<std::thread> threads;
        std::vector<ConflictChoice> choices(6);
        std::vector<std::string> names(6);
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2; ++i) {
                    const qvl::jobs::ConflictAnswer answer = conflicts.ask({});
                    choices[2 * t + i] = answer.choice;
                    names[2 * t + i] = answer.new_name;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(questions->peak_, 1);
        EXPECT_EQ(questions->asked_, c.asked);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(choices[i], c.answer.choice) << i;
        // The name given for all was for one file: the others get their proposed names.
        EXPECT_EQ(std::count(names.begin(), names.end(), c.answer.new_name),
                  c.answer.new_name.empty() ? 6 : 1);

        conflicts.forget_answer_for_all();
        conflicts.ask({});
        EXPECT_EQ(questions->asked_, c.asked + 1);
    }
    // Without a way to ask, every conflict is skipped.
    EXPECT_EQ(QueueConflicts(nullptr).ask({}).choice, ConflictChoice::skip);
}
