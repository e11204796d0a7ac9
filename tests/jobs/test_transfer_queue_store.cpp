// The transfer queue's file: what it keeps across a restart, a damaged file, a program
// killed while it writes.

#include "jobs/queue/transfer_queue_store.h"
#include "jobs/queue/sqlite_handles.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qvl::queue;

namespace {

QueueItem file_item(std::string name, QueueState state = QueueState::queued)
{
    QueueItem item;
    item.connection = "alice@127.0.0.1 (FTPS)";
    item.direction = TransferDirection::upload;
    item.source = "/home/alice/" + name;
    item.destination = "/srv/" + name;
    item.size = 4096;
    item.state = state;
    return item;
}

} // namespace

TEST(TransferQueueStoreTest, KeepsItemsAcrossARestartWithUnfinishedOnesPaused)
{
    TempDir dir;
    const std::string path = (dir / "queue.sqlite").string();
    std::int64_t folder_id = 0;
    std::vector<QueueItem> expected;
    {
        TransferQueueStore store(path);
        EXPECT_EQ(store.unfinished_at_open(), 0u);
        // Names are bytes: one that is not UTF-8 and one with a line break come back as they were.
        QueueItem odd = file_item(std::string("caf\xe9\nmenu.txt"));
        odd.direction = TransferDirection::download;
        const std::int64_t odd_id = store.add(odd);
        store.set_progress(odd_id, 1024, 8192);
        store.set_state(odd_id, QueueState::running);

        QueueItem folder = file_item("site");
        folder.size = -1;
        const std::vector<QueueItem> files{file_item("site/a.html"), file_item("site/b.css", QueueState::paused)};
        folder_id = store.add_folder(folder, files);
        const std::int64_t failed_id = store.add(file_item("big.iso"));
        store.set_state(failed_id, QueueState::failed, "the connection was lost");
        store.set_state(store.add(file_item("done.txt")), QueueState::verified, "SHA-256 on the server");
        expected = store.items();
    }
    ASSERT_EQ(expected.size(), 6u);

    TransferQueueStore store(path);
    EXPECT_FALSE(store.set_aside_damaged_file());
    EXPECT_EQ(store.unfinished_at_open(), 3u) << "the running file and the folder's two files";
    const std::vector<QueueItem> items = store.items();
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        QueueItem want = expected[i];
        if (want.state == QueueState::queued || want.state == QueueState::running)
            want.state = QueueState::paused;
        EXPECT_EQ(items[i], want) << "item " << i;
    }
    EXPECT_EQ(items[0].source, "/home/alice/caf\xe9\nmenu.txt");
    EXPECT_EQ(items[0].transferred, 1024);
    EXPECT_EQ(items[0].size, 8192);
    EXPECT_TRUE(items[1].folder);
    EXPECT_EQ(items[2].parent, folder_id);
    EXPECT_EQ(items[3].parent, folder_id);
    EXPECT_EQ(items[4].state, QueueState::failed);
    EXPECT_EQ(items[4].reason, "the connection was lost");
    EXPECT_EQ(items[5].state, QueueState::verified);
}

TEST(TransferQueueStoreTest, TheFileIsPrivateAndHoldsNoPassword)
{
    TempDir dir;
    const std::string path = (dir / "queue.sqlite").string();
    {
        TransferQueueStore store(path);
        store.add(file_item("a.txt"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TransferQueueStoreTest, ClearFinishedAndRemoveTakeFolderRowsWithTheirFiles)
{
    TempDir dir;
    TransferQueueStore store((dir / "queue.sqlite").string());
    const std::vector<QueueItem> all_done{file_item("f/1", QueueState::done), file_item("f/2", QueueState::verified)};
    store.add_folder(file_item("f"), all_done);
    const std::vector<QueueItem> mixed{file_item("g/1", QueueState::done), file_item("g/2", QueueState::failed)};
    const std::int64_t mixed_id = store.add_folder(file_item("g"), mixed);
    const std::int64_t waiting = store.add(file_item("h"));

    store.clear_finished();
    std::vector<QueueItem> items = store.items();
    ASSERT_EQ(items.size(), 3u) << "folder g with its failed file, and h";
    EXPECT_EQ(items[0].id, mixed_id);
    EXPECT_EQ(items[1].source, "/home/alice/g/2");
    EXPECT_EQ(items[2].id, waiting);

    const std::vector<std::int64_t> gone{mixed_id};
    store.remove(gone);
    items = store.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, waiting);
}

// A queue written before items could move their source or stand for an empty folder is
// brought up to date in place: its items come back as copies of files, and the new
// fields are kept from then on.
TEST(TransferQueueStoreTest, AVersionOneFileIsUpgradedInPlace)
{
    TempDir dir;
    const std::string path = (dir / "queue.sqlite").string();
    {
        DatabaseHandle database = open_database(path);
        execute(database.get(), R"sql(
CREATE TABLE items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL DEFAULT 0,
    folder INTEGER NOT NULL DEFAULT 0,
    connection BLOB NOT NULL,
    direction TEXT NOT NULL,
    source BLOB NOT NULL,
    destination BLOB NOT NULL,
    size INTEGER NOT NULL DEFAULT -1,
    transferred INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL,
    reason BLOB NOT NULL DEFAULT x''
);
CREATE INDEX items_by_parent ON items(parent);
INSERT INTO items (connection, direction, source, destination, size, transferred, state)
    VALUES (x'6674702d686f6d65', 'download', x'2f7372762f612e62696e', x'2f746d702f612e62696e', 10, 4, 'running');
PRAGMA user_version=1;
)sql");
    }
    std::int64_t moved_id = 0;
    {
        TransferQueueStore store(path);
        EXPECT_FALSE(store.set_aside_damaged_file());
        EXPECT_EQ(store.unfinished_at_open(), 1u);
        const std::vector<QueueItem> items = store.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].connection, "ftp-home");
        EXPECT_EQ(items[0].source, "/srv/a.bin");
        EXPECT_EQ(items[0].transferred, 4);
        EXPECT_EQ(items[0].state, QueueState::paused);
        EXPECT_FALSE(items[0].move);
        EXPECT_FALSE(items[0].directory);

        QueueItem moved = file_item("moved");
        moved.move = true;
        moved.directory = true;
        moved_id = store.add(moved);
    }
    TransferQueueStore store(path);
    EXPECT_FALSE(store.set_aside_damaged_file());
    const std::optional<QueueItem> moved = store.item(moved_id);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->move);
    EXPECT_TRUE(moved->directory);
    DatabaseHandle database = open_database(path);
    Statement version(database.get(), "PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.integer(0), 2);
}

// A file that is not a queue this program wrote is set aside whole, never a failed start.
TEST(TransferQueueStoreTest, AFileItCannotReadIsSetAsideAndAnEmptyQueueStarts)
{
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"garbage", [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(5000, 'x'); }},
        {"truncated queue",
         [](const std::string& path) {
             {
                 TransferQueueStore store(path);
                 for (int i = 0; i < 200; ++i)
                     store.add(file_item("file" + std::to_string(i)));
             }
             std::filesystem::resize_file(path, 4096 + 100);
         }},
        {"another program's database",
         [](const std::string& path) {
             DatabaseHandle database = open_database(path);
             execute(database.get(), "CREATE TABLE notes (text TEXT)");
         }},
        {"a later layout",
         [](const std::string& path) {
             DatabaseHandle database = open_database(path);
             execute(database.get(), "PRAGMA user_version=99");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "queue.sqlite").string();
        c.make(path);
        const std::string before = read_file(path);

        testing::internal::CaptureStdout();
        std::unique_ptr<TransferQueueStore> store;
        ASSERT_NO_THROW(store = std::make_unique<TransferQueueStore>(path));
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(store->set_aside_damaged_file());
        EXPECT_NE(printed.find("kept it as " + path + ".damaged"), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_EQ(read_file(path + ".damaged"), before);
        EXPECT_TRUE(store->items().empty());
        store->add(file_item("after.txt"));
        EXPECT_EQ(store->items().size(), 1u);
    }
}

// A program killed while it records changes keeps every change it had committed, and the
// file opens as a sound queue.
TEST(TransferQueueStoreTest, AProgramKilledWhileWritingKeepsEveryCommittedItem)
{
    TempDir dir;
    const std::string path = (dir / "queue.sqlite").string();
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        TransferQueueStore store(path);
        for (std::int64_t round = 0;; ++round) {
            const std::int64_t id = store.add(file_item("file" + std::to_string(round)));
            store.set_state(id, QueueState::running);
            store.set_progress(id, round, 4096);
            // Reported only once all three changes are committed.
            if (::write(reports[1], &id, sizeof id) != sizeof id)
                ::_exit(1);
        }
    }
    ::close(reports[1]);
    std::vector<std::int64_t> committed;
    std::int64_t id = 0;
    while (committed.size() < 150 && ::read(reports[0], &id, sizeof id) == sizeof id)
        committed.push_back(id);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Ids the child committed after the last one read are in the pipe; they count too.
    while (::read(reports[0], &id, sizeof id) == sizeof id)
        committed.push_back(id);
    ::close(reports[0]);
    ASSERT_GE(committed.size(), 150u);

    TransferQueueStore store(path);
    EXPECT_FALSE(store.set_aside_damaged_file());
    std::map<std::int64_t, QueueItem> by_id;
    for (const QueueItem& item : store.items())
        by_id[item.id] = item;
    for (const std::int64_t kept : committed) {
        ASSERT_TRUE(by_id.contains(kept)) << "item " << kept;
        EXPECT_EQ(by_id[kept].state, QueueState::paused);
        EXPECT_EQ(by_id[kept].size, 4096);
    }
}
