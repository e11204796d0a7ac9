// Planning a selection into transfer queue items: local trees for an upload (links,
// empty folders, loops) and a remote tree on the fixture's FTP server for a download.

#include "jobs/queue/transfer_plan.h"

#include "remote_test_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using qvl::queue::QueueItem;
using qvl::queue::TransferDirection;
using qvl::queue::TransferPlan;
using qvl::queue::TransferPlanJob;
using qvl::queue::TransferRequest;

// An item as the tests compare it: paths relative to the test's roots, the size, and
// whether it is a folder to make.
using Row = std::tuple<std::string, std::string, std::int64_t, bool>;

std::string relative(const std::string& path, const std::string& root)
{
    return path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : "OUTSIDE:" + path;
}

std::vector<Row> rows(const std::vector<QueueItem>& items, const std::string& source_root,
                      const std::string& destination_root)
{
    std::vector<Row> result;
    for (const QueueItem& item : items)
        result.emplace_back(relative(item.source, source_root), relative(item.destination, destination_root),
                            item.size, item.directory);
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> failed_entries(const qvl::jobs::Job& job, const std::string& root)
{
    std::vector<std::string> entries;
    for (const auto& failure : job.failures())
        entries.push_back(relative(failure.entry, root));
    return entries;
}

// A folder to make comes before anything inside it.
void expect_folders_before_their_content(const std::vector<QueueItem>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].directory)
            continue;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(items[j].source.rfind(items[i].source + "/", 0), 0u)
                << items[i].source << " comes after " << items[j].source;
    }
}

class LocalPlan : public testing::Test {
protected:
    TransferPlan plan(const std::vector<std::string>& selected, bool move = false)
    {
        TransferRequest request;
        request.direction = TransferDirection::upload;
        for (const std::string& name : selected)
            request.sources.push_back((local / name).string());
        request.destination = "/upload/here";
        request.move = move;
        request.connection = "user@example:21";
        job = std::make_unique<TransferPlanJob>(request);
        job->run();
        return job->plan();
    }

    TempDir local;
    std::unique_ptr<TransferPlanJob> job;
};

TEST_F(LocalPlan, AFileIsOneTopItemAndAFolderARowWithEveryFileAndEmptyFolderBelowIt)
{
    local.file("note.txt", "12345");
    local.file("tree/a.txt", "abc");
    local.file("tree/sub/b.bin", std::string("\0\1", 2));
    local.dir("tree/empty");
    local.dir("tree/chain/of/empty");

    const TransferPlan planned = plan({"note.txt", "tree"}, true);
    EXPECT_TRUE(job->failures().empty());

    QueueItem file;
    file.connection = "user@example:21";
    file.direction = TransferDirection::upload;
    file.source = (local / "note.txt").string();
    file.destination = "/upload/here/note.txt";
    file.size = 5;
    file.move = true;
    EXPECT_EQ(planned.files, std::vector<QueueItem>{file});

    ASSERT_EQ(planned.folders.size(), 1u);
    const QueueItem& row = planned.folders[0].folder;
    EXPECT_TRUE(row.folder);
    EXPECT_FALSE(row.directory);
    EXPECT_EQ(row.source, (local / "tree").string());
    EXPECT_EQ(row.destination, "/upload/here/tree");
    EXPECT_EQ(row.direction, TransferDirection::upload);
    EXPECT_EQ(row.connection, "user@example:21");
    EXPECT_TRUE(row.move);

    const std::vector<QueueItem>& items = planned.folders[0].items;
    EXPECT_EQ(rows(items, local.str(), "/upload/here"),
              (std::vector<Row>{{"tree/a.txt", "tree/a.txt", 3, false},
                                {"tree/chain", "tree/chain", 0, true},
                                {"tree/chain/of", "tree/chain/of", 0, true},
                                {"tree/chain/of/empty", "tree/chain/of/empty", 0, true},
                                {"tree/empty", "tree/empty", 0, true},
                                {"tree/sub/b.bin", "tree/sub/b.bin", 2, false}}));
    expect_folders_before_their_content(items);
    for (const QueueItem& item : items) {
        EXPECT_FALSE(item.folder);
        EXPECT_TRUE(item.move);
        EXPECT_EQ(item.connection, "user@example:21");
    }
    EXPECT_EQ(planned.item_count(), 7u);
}

// One selection per row: what it plans and what it reports.
struct LocalCase {
    const char* what;
    std::vector<std::string> selected;
    std::vector<Row> top_files;
    std::vector<Row> folder_items; // of the one folder selected, if any
    std::vector<std::string> failures;
};

TEST_F(LocalPlan, LinksEmptyFoldersAndBrokenEntries)
{
    local.file("outside/target.txt", "target");
    local.file("outside/dir/inner.txt", "in");
    local.link("file-link", (local / "outside/target.txt").string());
    local.link("dir-link", (local / "outside/dir").string());
    local.link("dangling", (local / "no such thing").string());
    local.dir("empty");
    local.file("looped/x.txt", "x");
    local.link("looped/back", (local / "looped").string());
    local.link("self-loop", (local / "self-loop").string());

    const std::vector<LocalCase> cases = {
        {"a link to a file is followed", {"file-link"}, {{"file-link", "file-link", 6, false}}, {}, {}},
        {"a link to a folder is walked as the folder",
         {"dir-link"},
         {},
         {{"dir-link/inner.txt", "dir-link/inner.txt", 2, false}},
         {}},
        {"an empty folder is made", {"empty"}, {}, {{"empty", "empty", 0, true}}, {}},
        {"a link whose target is missing plans nothing and fails nothing", {"dangling"}, {}, {}, {}},
        {"a link back to its own folder fails, the rest is planned",
         {"looped"},
         {},
         {{"looped/x.txt", "looped/x.txt", 1, false}},
         {"looped/back"}},
        {"a link to itself fails", {"self-loop"}, {}, {}, {"self-loop"}},
        {"a missing source fails", {"missing"}, {}, {}, {"missing"}},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TransferPlan planned = plan(c.selected);
        EXPECT_EQ(rows(planned.files, local.str(), "/upload/here"), c.top_files);
        if (c.folder_items.empty()) {
            EXPECT_TRUE(planned.folders.empty());
        } else {
            ASSERT_EQ(planned.folders.size(), 1u);
            EXPECT_EQ(rows(planned.folders[0].items, local.str(), "/upload/here"), c.folder_items);
        }
        EXPECT_EQ(failed_entries(*job, local.str()), c.failures);
    }
}

// ---- Downloads --------------------------------------------------------------------------

class RemotePlan : public RemoteTest {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        remote_dir = ServerEnv::get()["FTP_SCRATCH"] + "/plan-" + std::to_string(::getpid());
        served = std::filesystem::path(ServerEnv::get()["FTP_ROOT"] + remote_dir);
        std::filesystem::create_directories(served);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(served, ignored);
        RemoteTest::TearDown();
    }

    void serve(const std::string& relative_path, const std::string& content)
    {
        std::filesystem::create_directories((served / relative_path).parent_path());
        std::ofstream(served / relative_path, std::ios::binary) << content;
    }

    TransferPlan plan(const std::vector<std::string>& selected, std::string destination)
    {
        TransferRequest request;
        request.direction = TransferDirection::download;
        for (const std::string& name : selected)
            request.sources.push_back(remote_dir + "/" + name);
        request.destination = std::move(destination);
        request.connection = "the server";
        job = std::make_unique<TransferPlanJob>(request,
                                                std::make_unique<RemoteConnection>(fixture_server("ftp")));
        OutputCapture quiet; // the connection prints its failures
        job->run();
        return job->plan();
    }

    std::string remote_dir;
    std::filesystem::path served;
    TempDir local;
    std::unique_ptr<TransferPlanJob> job;
};

TEST_F(RemotePlan, ARemoteTreeIsWalkedIntoItemsWithTheSizesTheServerLists)
{
    serve("top.txt", "0123456789");
    serve("tree/a.txt", "abc");
    serve("tree/sub/b.txt", "bbbbb");
    std::filesystem::create_directories(served / "tree/empty");

    const TransferPlan planned = plan({"top.txt", "tree", "missing"}, local.str());
    EXPECT_EQ(rows(planned.files, remote_dir, local.str()), (std::vector<Row>{{"top.txt", "top.txt", 10, false}}));
    ASSERT_EQ(planned.folders.size(), 1u);
    const QueueItem& row = planned.folders[0].folder;
    EXPECT_TRUE(row.folder);
    EXPECT_EQ(row.source, remote_dir + "/tree");
    EXPECT_EQ(row.destination, local.str() + "/tree");
    EXPECT_EQ(row.direction, TransferDirection::download);
    EXPECT_EQ(row.connection, "the server");
    EXPECT_EQ(rows(planned.folders[0].items, remote_dir, local.str()),
              (std::vector<Row>{{"tree/a.txt", "tree/a.txt", 3, false},
                                {"tree/empty", "tree/empty", 0, true},
                                {"tree/sub/b.txt", "tree/sub/b.txt", 5, false}}));

    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, remote_dir + "/missing");
    EXPECT_EQ(job->failures()[0].reason, "No such file or folder on the server");
}

TEST_F(RemotePlan, NothingIsPlannedIntoALocalFolderThatIsNotThereOrWhenTheServerCannotBeReached)
{
    serve("top.txt", "x");
    EXPECT_TRUE(plan({"top.txt"}, (local / "no such folder").string()).empty());
    EXPECT_EQ(failed_entries(*job, local.str()), std::vector<std::string>{"no such folder"});

    TransferRequest request;
    request.direction = TransferDirection::download;
    request.sources = {remote_dir + "/top.txt"};
    request.destination = local.str();
    ConnectionInfo wrong = fixture_server("ftp");
    wrong.password = "not the password";
    TransferPlanJob refused(request, std::make_unique<RemoteConnection>(wrong));
    {
        OutputCapture quiet;
        refused.run();
    }
    EXPECT_TRUE(refused.plan().empty());
    EXPECT_EQ(refused.failures().size(), 1u);
}

TEST_F(RemotePlan, StopCutsAWalkWaitingForASilentServer)
{
    // Far beyond the wait below: only stop() can end the walk in time.
    qvl::remote_timeouts().connect = std::chrono::seconds(120);
    qvl::remote_timeouts().idle = std::chrono::seconds(120);
    SilentListener silent;
    ConnectionInfo info = fixture_server("ftp");
    info.port = silent.port();
    TransferRequest request;
    request.direction = TransferDirection::download;
    request.sources = {"/anything"};
    request.destination = local.str();
    auto walk = std::make_shared<TransferPlanJob>(request, std::make_unique<RemoteConnection>(info));
    OutputCapture quiet;
    qvl::jobs::JobRunner runner(walk);
    ASSERT_TRUE(poll_until([&] { return walk->started(); }));
    walk->stop();
    EXPECT_TRUE(poll_until([&] { return walk->finished(); }));
    EXPECT_TRUE(walk->plan().empty());
}

} // namespace
