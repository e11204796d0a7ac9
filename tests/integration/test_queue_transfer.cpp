// The transfer queue with its remote worker against real servers: files and folders
// arrive whole and checked, a cut transfer (the program killed, the server restarted,
// Pause) goes on from its partial file without sending good bytes again, a partial file
// that does not match starts over, a server that allows fewer connections or lies about
// its hash, conflicts, moves, and Cancel.

#include "held_transfer_worker.h"
#include "queue_ftp_server.h"
#include "remote_transfer_support.h"

#include "core/platform/temp_name.h"
#include "jobs/queue/remote_transfer_worker.h"
#include "jobs/queue/transfer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

using namespace qvl::queue;
using qvl::jobs::ConflictChoice;

namespace {

constexpr std::int64_t checkpoint = 1024 * 1024;
constexpr std::int64_t large_size = 8 * checkpoint;

// Answers every conflict with one answer and keeps the questions.
class RecordedQuestions : public qvl::jobs::JobQuestions {
public:
    explicit RecordedQuestions(qvl::jobs::ConflictAnswer answer) : answer_(std::move(answer)) {}
    qvl::jobs::ConflictAnswer ask_conflict(const qvl::jobs::ConflictQuestion& question) override
    {
        std::lock_guard lock(mutex_);
        asked.push_back(question);
        return answer_;
    }
    qvl::jobs::ErrorChoice ask_error(const qvl::jobs::ErrorQuestion&) override { return qvl::jobs::ErrorChoice::skip; }

    std::mutex mutex_;
    std::vector<qvl::jobs::ConflictQuestion> asked;

private:
    qvl::jobs::ConflictAnswer answer_;
};

// What queue_ftp_server.py counted: bytes received by uploads, sent by downloads.
using ByteCounts = QueueFtpServer::Counts;

ByteCounts read_counts(const std::string& path)
{
    return QueueFtpServer::read_counts(path);
}

std::int64_t size_or_zero(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Every temporary name of ours left under `folder`.
std::vector<std::string> leftovers(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (qvl::is_temporary_name(it->path().filename().string()))
            found.push_back(it->path().string());
    }
    return found;
}

fs::path partial_beside(const fs::path& target)
{
    return target.parent_path() / qvl::resumable_partial_name(target.filename().string());
}

class QueueTransferTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        if (IsSkipped())
            return;
        server = GetParam().type == "ftps" ? info(env().port("FTPS_PORT")) : info();
    }

    void TearDown() override
    {
        if (HasFailure() && own_server)
            std::printf("The test's FTP server logged:\n%s\n", own_log().c_str());
        queue.reset();
        store.reset();
        own_server.reset();
        TransferFixture::TearDown();
    }

    // An FTP server of the test's own on the fixture's folder: with a hash, a connection
    // limit, a count of the bytes it moved; on `port` when it comes back after a stop;
    // with `hold_retr_at`, sending no download beyond that many bytes.
    void start_own_server(const std::string& hash, int max_cons = 0, int port = 0, std::int64_t hold_retr_at = -1)
    {
        count_file = (local / "counts.txt").string();
        std::vector<std::string> arguments{"/usr/bin/python3",
                                           servers_script("queue_ftp_server.py"),
                                           "--port",
                                           std::to_string(port),
                                           "--user",
                                           env()["FTP_USER"],
                                           "--password",
                                           env()["FTP_PASSWORD"],
                                           "--root",
                                           env()["FTP_ROOT"],
                                           "--hash",
                                           hash,
                                           "--count-file",
                                           count_file,
                                           "--log",
                                           (local / "own-server.log").string()};
        if (max_cons > 0) {
            arguments.push_back("--max-cons");
            arguments.push_back(std::to_string(max_cons));
        }
        if (hold_retr_at >= 0) {
            arguments.push_back("--hold-retr-at");
            arguments.push_back(std::to_string(hold_retr_at));
        }
        own_server = std::make_unique<HelperProcess>(arguments);
        server = info(own_server->port());
    }

    WorkerFactory factory()
    {
        return [this](const std::string&, WorkerFailure& failure) -> std::unique_ptr<TransferWorker> {
            RemoteWorkerSettings settings;
            settings.connection = server;
            settings.host_key_question = [](const PeerIdentity&) { return true; };
            settings.known_hosts_file = known_hosts();
            settings.conflicts = conflicts;
            settings.checkpoint = checkpoint;
            std::unique_ptr<TransferWorker> worker = open_remote_worker(settings, failure);
            if (!worker)
                return nullptr;
            return std::make_unique<HeldTransferWorker>(std::move(worker), gate);
        };
    }

    // A queue on a file of its own, so that it holds only the items the test gives it.
    TransferQueue& open_queue(int connections = 2)
    {
        queue.reset();
        store.reset();
        const fs::path file = local / ("queue-" + std::to_string(++queues) + ".sqlite");
        store = std::make_unique<TransferQueueStore>(file.string());
        queue = std::make_unique<TransferQueue>(*store, factory(), connections);
        return *queue;
    }

    QueueItem file_item(TransferDirection direction, const std::string& remote_relative, const fs::path& local_path)
    {
        QueueItem item;
        item.connection = "test server";
        item.direction = direction;
        const bool download = direction == TransferDirection::download;
        item.source = download ? remote(remote_relative) : local_path.string();
        item.destination = download ? local_path.string() : remote(remote_relative);
        return item;
    }

    // The source of `item` made with `content`, on the server or here.
    void make_source(const QueueItem& item, const std::string& content)
    {
        if (item.direction == TransferDirection::download)
            serve(item.source.substr(remote_dir.size() + 1), content);
        else
            write_bytes(item.source, content);
    }
    // Where `item`'s destination, and its partial file, are on this machine's disk.
    fs::path destination_on_disk(const QueueItem& item) const
    {
        if (item.direction == TransferDirection::download)
            return item.destination;
        return served(item.destination.substr(remote_dir.size() + 1));
    }
    fs::path source_on_disk(const QueueItem& item) const
    {
        if (item.direction == TransferDirection::upload)
            return item.source;
        return served(item.source.substr(remote_dir.size() + 1));
    }
    fs::path partial_on_disk(const QueueItem& item) const { return partial_beside(destination_on_disk(item)); }
    void put_partial(const QueueItem& item, const std::string& content)
    {
        if (item.direction == TransferDirection::download) {
            write_bytes(partial_on_disk(item), content);
        } else {
            const std::string relative = item.destination.substr(remote_dir.size() + 1);
            serve(fs::path(relative).replace_filename(partial_on_disk(item).filename()).string(), content);
        }
    }

    QueueItem item(std::int64_t id) const
    {
        for (const QueueItem& each : queue->items()) {
            if (each.id == id)
                return each;
        }
        return {};
    }
    bool settled() const
    {
        return poll_until([&] { return queue->active_count() == 0; }, std::chrono::seconds(60));
    }
    bool reaches(std::int64_t id, QueueState state) const
    {
        return poll_until([&] { return item(id).state == state; }, std::chrono::seconds(60));
    }

    std::string own_log() const { return read_bytes(local / "own-server.log"); }

    ConnectionInfo server;
    std::unique_ptr<HelperProcess> own_server;
    std::string count_file;
    std::shared_ptr<TransferGate> gate = std::make_shared<TransferGate>();
    std::shared_ptr<QueueConflicts> conflicts;
    std::unique_ptr<TransferQueueStore> store;
    std::unique_ptr<TransferQueue> queue;
    int queues = 0;
};

// Tests of a cut that FTPS would only repeat.
class QueueResumeTest : public QueueTransferTest {};
// Tests that need the test's own FTP server (a restart, a limit, a wrong hash).
class QueueOwnFtpServerTest : public QueueTransferTest {};

std::string queue_protocol_name(const testing::TestParamInfo<Protocol>& info)
{
    return info.param.type == "ftp" ? "Ftp" : info.param.type == "ftps" ? "Ftps" : "Sftp";
}

const TransferDirection both_directions[] = {TransferDirection::download, TransferDirection::upload};

const char* direction_label(TransferDirection direction)
{
    return direction == TransferDirection::download ? "download" : "upload";
}

} // namespace

// ---- Whole files and folders ----------------------------------------------------------

// A file and a folder (with a file deeper down and an empty folder) go both ways: every
// byte arrives, each file under its own name only once checked, and the row says which
// check it passed; a server with a hash verifies, the others check the size.
TEST_P(QueueTransferTest, FilesAndFoldersArriveWholeAndChecked)
{
    struct Server {
        const char* name;
        const char* own_hash; // nullptr: the fixture's server
    };
    std::vector<Server> servers{{"fixture server", nullptr}};
    if (GetParam().type == "ftp")
        servers.push_back({"server with SHA-256", "right"});
    for (const Server& kind : servers) {
        if (kind.own_hash)
            start_own_server(kind.own_hash);
        const bool verifies = kind.own_hash != nullptr;
        for (const TransferDirection direction : both_directions) {
            SCOPED_TRACE(std::string(kind.name) + ", " + direction_label(direction));
            const std::string tag = std::string(direction_label(direction)) + (verifies ? "-hash" : "");
            TransferQueue& queue = open_queue();
            const std::string file_content = patterned_content(static_cast<std::size_t>(3 * checkpoint + 17));
            const QueueItem file = file_item(direction, tag + "/big.bin", local / tag / "big.bin");
            make_source(file, file_content);

            QueueItem folder = file_item(direction, tag + "/site", local / tag / "site");
            folder.folder = true;
            const auto in_site = [&](const std::string& relative) {
                return file_item(direction, tag + "/site/" + relative, local / tag / "site" / relative);
            };
            std::vector<QueueItem> files{in_site("index.html"), in_site("css/deep.css"), in_site("empty")};
            files[2].directory = true;
            make_source(files[0], binary_content());
            make_source(files[1], "");
            if (direction == TransferDirection::download)
                serve_dir(tag + "/site/empty");
            else
                fs::create_directories(files[2].source);

            const std::int64_t file_id = queue.enqueue(std::vector<QueueItem>{file}).at(0);
            queue.enqueue_folder(folder, files);
            ASSERT_TRUE(settled());

            for (const QueueItem& done : queue.items()) {
                if (done.folder)
                    continue;
                SCOPED_TRACE(done.destination);
                if (done.directory) {
                    EXPECT_EQ(done.state, QueueState::done) << done.reason;
                    EXPECT_TRUE(fs::is_directory(destination_on_disk(done)));
                    continue;
                }
                EXPECT_EQ(done.state, verifies ? QueueState::verified : QueueState::done) << done.reason;
                EXPECT_EQ(done.reason, verifies ? "SHA-256 on the server" : "Size checked");
                EXPECT_EQ(read_bytes(destination_on_disk(done)), read_bytes(source_on_disk(done)));
                EXPECT_TRUE(fs::exists(source_on_disk(done))) << "a copy keeps its source";
            }
            EXPECT_EQ(item(file_id).transferred, 3 * checkpoint + 17);
            EXPECT_EQ(read_bytes(destination_on_disk(file)), file_content);
            EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{});
            EXPECT_EQ(leftovers(served_dir), std::vector<std::string>{});
        }
    }
}

// A move takes the source away once the file has arrived and been checked, with the
// folders it leaves empty up to the folder moved; a single file's folder stays.
TEST_P(QueueTransferTest, AMoveRemovesItsSourceAndTheFoldersItEmptied)
{
    for (const TransferDirection direction : both_directions) {
        SCOPED_TRACE(direction_label(direction));
        const std::string tag = direction_label(direction);
        TransferQueue& queue = open_queue();
        const fs::path local_root = local / tag;
        QueueItem single = file_item(direction, tag + "/lone/single.txt", local_root / "lone/single.txt");
        single.move = true;
        make_source(single, "single file");

        QueueItem folder = file_item(direction, tag + "/tree", local_root / "tree");
        folder.folder = true;
        std::vector<QueueItem> files{file_item(direction, tag + "/tree/a.txt", local_root / "tree/a.txt"),
                                     file_item(direction, tag + "/tree/sub/b.txt", local_root / "tree/sub/b.txt"),
                                     file_item(direction, tag + "/tree/void", local_root / "tree/void")};
        for (QueueItem& file : files)
            file.move = true;
        files[2].directory = true;
        make_source(files[0], "a");
        make_source(files[1], "b");
        if (direction == TransferDirection::download)
            serve_dir(tag + "/tree/void");
        else
            fs::create_directories(files[2].source);
        queue.enqueue(std::vector<QueueItem>{single});
        queue.enqueue_folder(folder, files);
        ASSERT_TRUE(settled());

        for (const QueueItem& done : queue.items()) {
            if (!done.folder) {
                EXPECT_TRUE(done.state == QueueState::done || done.state == QueueState::verified) << done.reason;
            }
        }
        EXPECT_EQ(read_bytes(destination_on_disk(single)), "single file");
        EXPECT_FALSE(fs::exists(source_on_disk(single)));
        EXPECT_TRUE(fs::is_directory(source_on_disk(single).parent_path())) << "the folder of a single file stays";
        EXPECT_EQ(read_bytes(destination_on_disk(files[1])), "b");
        EXPECT_TRUE(fs::is_directory(destination_on_disk(files[2])));
        EXPECT_FALSE(fs::exists(source_on_disk(files[0]).parent_path())) << "the folder moved is gone with all in it";
        EXPECT_TRUE(fs::exists(source_on_disk(files[0]).parent_path().parent_path()));
    }
}

// ---- Resume after a cut -----------------------------------------------------------------

// The program is killed half way through a file; started again on the same queue file,
// the item goes on from its partial file, sending again at most one checkpoint.
TEST_P(QueueResumeTest, AProgramKilledMidTransferResumesFromThePartialFile)
{
    const bool ftp = GetParam().type == "ftp";
    if (ftp)
        start_own_server("none");
    for (const TransferDirection direction : both_directions) {
        SCOPED_TRACE(direction_label(direction));
        const std::string tag = std::string("killed-") + direction_label(direction);
        const std::string content = patterned_content(static_cast<std::size_t>(large_size));
        const QueueItem planned = file_item(direction, tag + "/large.bin", local / tag / "large.bin");
        make_source(planned, content);
        if (direction == TransferDirection::download)
            fs::create_directories(local / tag);
        else
            serve_dir(tag);
        const std::string queue_file = (local / (tag + ".sqlite")).string();
        {
            TransferQueueStore fresh(queue_file);
            fresh.add(planned);
        }

        // The runner holds the transfer past half way; it is killed once that is on disk.
        std::vector<std::string> environment{
            "QVL_RUNNER_TYPE=" + *server.type, "QVL_RUNNER_PORT=" + std::to_string(*server.port),
            "QVL_RUNNER_USER=" + *server.username, "QVL_RUNNER_PASSWORD=" + *server.password,
            "QVL_RUNNER_KNOWN_HOSTS=" + known_hosts(), "QVL_RUNNER_CHECKPOINT=" + std::to_string(checkpoint),
            "HOME=" + local.path().string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string runner = QVL_QUEUE_RUNNER;
        // Held a little past half: the bytes a transfer has taken in may still wait in its
        // buffers when it is held, and what the test waits for is half on the far side.
        std::string half = std::to_string(large_size / 2 + checkpoint);
        std::vector<char*> argv{runner.data(), const_cast<char*>(queue_file.c_str()), half.data(), nullptr};
        // The server logs each transfer's end ("completed="), also of one cut short.
        const fs::path server_log = local / "own-server.log";
        const auto transfers_ended = [&] {
            std::ifstream in(server_log);
            std::size_t count = 0;
            for (std::string line; std::getline(in, line);)
                count += line.find(" completed=") != std::string::npos ? 1 : 0;
            return count;
        };
        const std::size_t ended_before = ftp ? transfers_ended() : 0;
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, runner.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        const fs::path partial = partial_on_disk(planned);
        const bool passed_half = poll_until([&] { return size_or_zero(partial) >= large_size / 2; },
                                            std::chrono::seconds(60));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(passed_half) << "the partial file never passed half way";
        const std::int64_t at_kill = size_or_zero(partial);
        EXPECT_FALSE(fs::exists(destination_on_disk(planned)));
        // Counted once the server has let go of the killed transfer: until then it may
        // still be pushing bytes into the dead connection.
        if (ftp) {
            ASSERT_TRUE(poll_until([&] { return transfers_ended() > ended_before; }, std::chrono::seconds(60)));
        }
        const ByteCounts before = ftp ? read_counts(count_file) : ByteCounts{};

        store = std::make_unique<TransferQueueStore>(queue_file);
        EXPECT_EQ(store->unfinished_at_open(), 1u);
        queue = std::make_unique<TransferQueue>(*store, factory(), 1);
        const std::int64_t id = queue->items().at(0).id;
        EXPECT_EQ(queue->items().at(0).state, QueueState::paused);
        queue->start(std::vector<std::int64_t>{id});
        ASSERT_TRUE(settled());
        const QueueItem done = item(id);
        EXPECT_EQ(done.state, QueueState::done) << done.reason;
        EXPECT_EQ(done.reason, "Size checked");
        EXPECT_EQ(read_bytes(destination_on_disk(planned)), content);
        EXPECT_FALSE(fs::exists(partial));

        // At most one checkpoint of the bytes that were there already crosses again.
        const std::vector<std::int64_t> began = gate->first_positions();
        ASSERT_FALSE(began.empty());
        EXPECT_GE(began.back(), at_kill - checkpoint);
        // What the server received, for an upload. (What a server sends is no measure: it
        // counts what it hands its socket, and a range read cut once the range has arrived
        // lets it push whatever the connection's buffers hold beyond; a download's resent
        // bytes are the first position above.)
        if (ftp && direction == TransferDirection::upload) {
            const ByteCounts after = read_counts(count_file);
            EXPECT_LE(after.received - before.received, large_size - at_kill + checkpoint);
        }
        queue.reset();
        store.reset();
    }
}

// The FTP server goes away in the middle of a file and comes back on the same port:
// Start goes on from the partial file.
TEST_P(QueueOwnFtpServerTest, AServerRestartedMidTransferIsResumedFrom)
{
    // The first server sends the download no further than a checkpoint past where the
    // client is held. Without that it is not stopped in the middle of the file at all
    // when it has already handed the rest to the socket buffers between it and us (they
    // hold megabytes on loopback), and its "226" with it: the download then completes.
    start_own_server("none", 0, 0, large_size / 2 + checkpoint);
    const int port = own_server->port();
    for (const TransferDirection direction : both_directions) {
        SCOPED_TRACE(direction_label(direction));
        const std::string tag = std::string("restart-") + direction_label(direction);
        const std::string content = patterned_content(static_cast<std::size_t>(large_size));
        const QueueItem planned = file_item(direction, tag + "/large.bin", local / tag / "large.bin");
        make_source(planned, content);
        TransferQueue& queue = open_queue(1);
        gate->hold_at(large_size / 2);
        const std::int64_t id = queue.enqueue(std::vector<QueueItem>{planned}).at(0);
        ASSERT_TRUE(poll_until([&] { return gate->held() == 1; }));

        own_server->stop();
        gate->release();
        ASSERT_TRUE(reaches(id, QueueState::failed));
        const std::int64_t partial = size_or_zero(partial_on_disk(planned));
        EXPECT_GT(partial, 0) << "the partial file stays after the cut";

        start_own_server("none", 0, port);
        queue.start(std::vector<std::int64_t>{id});
        ASSERT_TRUE(reaches(id, QueueState::done)) << item(id).reason;
        EXPECT_EQ(read_bytes(destination_on_disk(planned)), content);
        // At most one checkpoint of the bytes that were there already crosses again: the
        // new server's count for an upload, the first position for a download (see above).
        if (direction == TransferDirection::upload) {
            EXPECT_LE(read_counts(count_file).received, large_size - partial + checkpoint);
        } else {
            const std::vector<std::int64_t> began = gate->first_positions();
            ASSERT_FALSE(began.empty());
            EXPECT_GE(began.back(), partial - checkpoint);
        }
    }
}

// A partial file whose last checkpoint does not match the source starts the file over,
// and the row says why; one that matches is gone on from without a question. By bytes
// read again where the server has no hash, by its range hash where it has one.
TEST_P(QueueTransferTest, APartialFileIsCheckedBeforeItIsGoneOnFrom)
{
    struct Server {
        const char* name;
        const char* own_hash;
    };
    std::vector<Server> servers{{"fixture server", nullptr}};
    if (GetParam().type == "ftp")
        servers.push_back({"server with range hashes", "right"});
    const std::int64_t size = 3 * checkpoint;
    const std::int64_t partial_size = 2 * checkpoint + 5;
    const std::string content = patterned_content(static_cast<std::size_t>(size));
    struct PartialCase {
        const char* name;
        std::string (*partial)(const std::string& content);
        std::int64_t goes_on_from;
        const char* why; // how the reason begins where it starts over
    };
    static const PartialCase partial_cases[] = {
        {"intact", [](const std::string& whole) { return whole.substr(0, 2 * checkpoint + 5); }, partial_size,
         nullptr},
        {"a byte flipped in its last checkpoint",
         [](const std::string& whole) {
             std::string partial = whole.substr(0, 2 * checkpoint + 5);
             partial[partial.size() - 1000] ^= 0x01;
             return partial;
         },
         0, "the partial file's last"},
        {"complete but never renamed", [](const std::string& whole) { return whole; }, size, nullptr},
        {"longer than the source", [](const std::string& whole) { return whole + "tail"; }, 0,
         "the partial file is longer"},
    };
    for (const Server& kind : servers) {
        if (kind.own_hash)
            start_own_server(kind.own_hash);
        for (const TransferDirection direction : both_directions) {
            for (const PartialCase& c : partial_cases) {
                SCOPED_TRACE(std::string(kind.name) + ", " + direction_label(direction) + ", " + c.name);
                const std::string tag = std::string(direction_label(direction)) + (kind.own_hash ? "-hash-" : "-")
                                      + std::to_string(&c - partial_cases);
                const QueueItem planned = file_item(direction, tag + "/file.bin", local / tag / "file.bin");
                make_source(planned, content);
                put_partial(planned, c.partial(content));

                TransferQueue& queue = open_queue(1);
                const std::int64_t id = queue.enqueue(std::vector<QueueItem>{planned}).at(0);
                ASSERT_TRUE(settled());
                const QueueItem done = item(id);
                EXPECT_EQ(read_bytes(destination_on_disk(planned)), content);
                EXPECT_NE(done.state, QueueState::failed) << done.reason;
                EXPECT_EQ(gate->first_positions().back(), c.goes_on_from);
                if (c.why) {
                    EXPECT_NE(done.reason.find(std::string("started over: ") + c.why), std::string::npos)
                        << done.reason;
                } else {
                    EXPECT_EQ(done.reason.find("started over"), std::string::npos) << done.reason;
                }
                EXPECT_FALSE(fs::exists(partial_on_disk(planned)));
            }
        }
        if (kind.own_hash) {
            const std::string log = own_log();
            EXPECT_TRUE(log.find("RANG") != std::string::npos || log.find("XSHA256") != std::string::npos)
                << "the checkpoint was compared by the server's range hash";
        }
    }
}

// Pause stops the transfer and keeps its partial file; Cancel, of the paused item and of
// one running, removes the partial file and the item.
TEST_P(QueueTransferTest, PauseKeepsThePartialFileAndCancelRemovesIt)
{
    for (const TransferDirection direction : both_directions) {
        SCOPED_TRACE(direction_label(direction));
        const std::string tag = std::string("pause-") + direction_label(direction);
        const std::string content = patterned_content(static_cast<std::size_t>(large_size));
        const QueueItem first = file_item(direction, tag + "/first.bin", local / tag / "first.bin");
        const QueueItem second = file_item(direction, tag + "/second.bin", local / tag / "second.bin");
        make_source(first, content);
        make_source(second, content);
        TransferQueue& queue = open_queue(1);
        gate->hold_at(large_size / 2);

        const std::int64_t first_id = queue.enqueue(std::vector<QueueItem>{first}).at(0);
        ASSERT_TRUE(poll_until([&] { return gate->held() == 1; }));
        queue.pause(std::vector<std::int64_t>{first_id});
        ASSERT_TRUE(reaches(first_id, QueueState::paused));
        // What a download wrote is on disk; an upload's bytes may still be on their way.
        EXPECT_TRUE(fs::exists(partial_on_disk(first))) << "Pause keeps the partial file";
        if (direction == TransferDirection::download) {
            EXPECT_GE(size_or_zero(partial_on_disk(first)), large_size / 2);
        }
        EXPECT_FALSE(fs::exists(destination_on_disk(first)));

        queue.cancel(std::vector<std::int64_t>{first_id});
        ASSERT_TRUE(poll_until([&] { return queue.items().empty(); }));
        EXPECT_FALSE(fs::exists(partial_on_disk(first))) << "Cancel removes it";

        const std::int64_t second_id = queue.enqueue(std::vector<QueueItem>{second}).at(0);
        ASSERT_TRUE(poll_until([&] { return gate->held() == 1; }));
        queue.cancel(std::vector<std::int64_t>{second_id});
        ASSERT_TRUE(poll_until([&] { return queue.items().empty(); }));
        ASSERT_TRUE(settled());
        EXPECT_FALSE(fs::exists(partial_on_disk(second)));
        EXPECT_FALSE(fs::exists(destination_on_disk(second)));
        gate->hold_at(-1);
    }
}

// ---- Conflicts --------------------------------------------------------------------------

// A file of the same name at the destination is put to the user once, when the item is
// reached, and the answer is honoured; Resume is offered where a partial file of ours is.
TEST_P(QueueTransferTest, AConflictIsAskedWhenTheItemIsReachedAndHonoured)
{
    struct Case {
        const char* name;
        qvl::jobs::ConflictAnswer answer;
        bool with_partial;
        const char* expect_at_target; // "new" or "old"
        const char* expect_renamed;   // a name that gets the new content, or nullptr
        const char* reason;
    };
    const Case cases[] = {
        {"skip", {ConflictChoice::skip, {}, false}, false, "old", nullptr, "Skipped"},
        {"overwrite", {ConflictChoice::overwrite, {}, false}, false, "new", nullptr, "Size checked"},
        {"rename", {ConflictChoice::rename, {}, false}, false, "old", "file (2).bin", "Size checked"},
        {"rename to a name given", {ConflictChoice::rename, "mine.bin", false}, false, "old", "mine.bin",
         "Size checked"},
        {"overwrite if older, but it is newer", {ConflictChoice::overwrite_if_older, {}, false}, false, "old",
         nullptr, "Skipped"},
        {"resume", {ConflictChoice::resume, {}, false}, true, "new", nullptr, "Size checked"},
    };
    const std::string content = patterned_content(static_cast<std::size_t>(2 * checkpoint + 3));
    for (const TransferDirection direction : both_directions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(direction_label(direction)) + ", " + c.name);
            std::string tag = std::string("conflict-") + direction_label(direction) + "-" + c.name;
            std::replace(tag.begin(), tag.end(), ' ', '-');
            std::replace(tag.begin(), tag.end(), ',', '-');
            const QueueItem planned = file_item(direction, tag + "/file.bin", local / tag / "file.bin");
            make_source(planned, content);
            // The target ("old", but newer than the source).
            if (direction == TransferDirection::download)
                write_bytes(destination_on_disk(planned), "old");
            else
                serve(tag + "/file.bin", "old");
            fs::last_write_time(source_on_disk(planned), fs::file_time_type::clock::now() - std::chrono::hours(48));
            if (c.with_partial)
                put_partial(planned, content.substr(0, static_cast<std::size_t>(checkpoint + 7)));

            auto questions = std::make_shared<RecordedQuestions>(c.answer);
            conflicts = std::make_shared<QueueConflicts>(questions);
            TransferQueue& queue = open_queue(1);
            const std::int64_t id = queue.enqueue(std::vector<QueueItem>{planned}).at(0);
            ASSERT_TRUE(settled());
            const QueueItem done = item(id);
            EXPECT_EQ(done.state, QueueState::done) << done.reason;
            EXPECT_EQ(done.reason, c.reason);
            ASSERT_EQ(questions->asked.size(), 1u);
            EXPECT_EQ(questions->asked[0].target, planned.destination);
            EXPECT_EQ(questions->asked[0].source_size, content.size());
            EXPECT_EQ(questions->asked[0].target_size, 3u);
            EXPECT_EQ(questions->asked[0].proposed_name, "file (2).bin");
            const std::uint64_t partial_bytes = c.with_partial ? static_cast<std::uint64_t>(checkpoint + 7) : 0u;
            EXPECT_EQ(questions->asked[0].partial_bytes, partial_bytes);
            const std::string at_target = read_bytes(destination_on_disk(planned));
            EXPECT_EQ(at_target, std::string(c.expect_at_target) == "new" ? content : "old");
            if (c.expect_renamed) {
                EXPECT_EQ(read_bytes(destination_on_disk(planned).parent_path() / c.expect_renamed), content);
            }
            if (c.with_partial) {
                EXPECT_EQ(gate->first_positions().back(), checkpoint + 7) << "went on from the partial file";
            }
            EXPECT_EQ(leftovers(local / tag), std::vector<std::string>{});
        }
    }
    conflicts.reset();
}

// ---- The server's limits and its hash ---------------------------------------------------

// A server that takes two connections while the setting allows five: every item
// completes over the two, and the queue keeps to two for that server.
TEST_P(QueueOwnFtpServerTest, AServerThatTakesFewerConnectionsGetsEveryItemDone)
{
    start_own_server("none", 2);
    TransferQueue& queue = open_queue(5);
    gate->hold_at(0); // every run waits until the refusals are in
    std::vector<QueueItem> planned;
    for (int i = 0; i < 10; ++i) {
        planned.push_back(file_item(TransferDirection::download, "limit/f" + std::to_string(i),
                                    local / "limit" / ("f" + std::to_string(i))));
        make_source(planned.back(), patterned_content(64 * 1024 + static_cast<std::size_t>(i)));
    }
    queue.enqueue(planned);
    ASSERT_TRUE(poll_until([&] { return queue.connection_limit("test server") == 2; }, std::chrono::seconds(60)));
    gate->release();
    ASSERT_TRUE(settled());
    for (const QueueItem& done : queue.items())
        EXPECT_EQ(done.state, QueueState::done) << done.destination << ": " << done.reason;
    for (const QueueItem& file : planned)
        EXPECT_EQ(read_bytes(file.destination), read_bytes(source_on_disk(file)));
    EXPECT_EQ(queue.connection_limit("test server"), 2);
}

// Opening a worker tells a server that takes no more connections from one that cannot be
// used at all, so that the queue goes on with the connections it has.
TEST_P(QueueOwnFtpServerTest, ARefusedConnectionIsToldFromAFailedLogin)
{
    start_own_server("none", 1);
    RemoteWorkerSettings settings;
    settings.connection = server;
    WorkerFailure first_failure;
    const std::unique_ptr<TransferWorker> first = open_remote_worker(settings, first_failure);
    ASSERT_TRUE(first) << first_failure.reason;

    WorkerFailure refused;
    EXPECT_FALSE(open_remote_worker(settings, refused));
    EXPECT_TRUE(refused.refused_another_connection) << refused.reason;
    EXPECT_NE(refused.reason.find("421"), std::string::npos) << refused.reason;

    settings.connection = info(); // the fixture's server, which has no limit
    settings.connection.password = "not the password";
    WorkerFailure failed_login;
    EXPECT_FALSE(open_remote_worker(settings, failed_login));
    EXPECT_FALSE(failed_login.refused_another_connection) << failed_login.reason;
}

// A server whose hash of the file differs from ours: the item fails with both values and
// nothing is left under the final name, nor a partial file.
TEST_P(QueueOwnFtpServerTest, AHashThatDiffersFailsTheItemAndKeepsNothing)
{
    start_own_server("wrong");
    const std::string content = patterned_content(100 * 1000);
    for (const TransferDirection direction : both_directions) {
        SCOPED_TRACE(direction_label(direction));
        const std::string tag = std::string("wrong-") + direction_label(direction);
        const QueueItem planned = file_item(direction, tag + "/file.bin", local / tag / "file.bin");
        make_source(planned, content);
        TransferQueue& queue = open_queue(1);
        const std::int64_t id = queue.enqueue(std::vector<QueueItem>{planned}).at(0);
        ASSERT_TRUE(settled());
        const QueueItem failed = item(id);
        EXPECT_EQ(failed.state, QueueState::failed);
        const std::regex both_values("SHA-256 differs: server [0-9a-f]{64}, here [0-9a-f]{64}");
        EXPECT_TRUE(std::regex_match(failed.reason, both_values)) << failed.reason;
        EXPECT_FALSE(fs::exists(destination_on_disk(planned)));
        EXPECT_FALSE(fs::exists(partial_on_disk(planned)));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, QueueTransferTest,
                         testing::Values(Protocol{"ftp"}, Protocol{"ftps"}, Protocol{"sftp"}), queue_protocol_name);
INSTANTIATE_TEST_SUITE_P(Servers, QueueResumeTest, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}),
                         queue_protocol_name);
INSTANTIATE_TEST_SUITE_P(Servers, QueueOwnFtpServerTest, testing::Values(Protocol{"ftp"}), queue_protocol_name);
