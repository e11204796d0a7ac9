// The remote delete job against the real FTP and SFTP servers, and the remote walk's
// depth and loop rule against a scripted server whose tree has no end.

#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "jobs/remote_delete_job.h"
#include "jobs/remote_transfer_job.h"
#include "jobs/remote_walk.h"
#include "remote_transfer_support.h"

namespace {

using namespace qvl::jobs;

// Runs one complete delete job per call over the protocol the test is instantiated with. Each test
// puts its files on the server's disk first, runs the job, and then compares what tree_of() finds
// there with what should be left.
class RemoteDelete : public TransferFixture {
protected:
    // The job runs on the calling thread, so when this returns its failures and progress are final
    // and can be read without waiting.
    std::shared_ptr<RemoteDeleteJob> run(std::vector<RemoteDeleteEntry> entries)
    {
        RemoteDeleteOptions options;
        options.connection = info();
        options.entries = std::move(entries);
        options.known_hosts_file = known_hosts();
        auto job = std::make_shared<RemoteDeleteJob>(std::move(options));
        job->run();
        return job;
    }
};

TEST_P(RemoteDelete, RemovesFilesAndWholeTreesWithProgress)
{
    // Three branches of two nested folders with four files each, for example tree/d0/deeper/f3. A
    // folder can only go once it is empty, so the job has to work from the deepest level up.
    for (int folder = 0; folder < 3; ++folder)
        for (int file = 0; file < 4; ++file)
            serve("tree/d" + std::to_string(folder) + "/deeper/f" + std::to_string(file), "data");
    serve_dir("tree/empty");
    serve("one file.txt", "single");
    // Not among the job's entries: it shows that nothing beside the selected paths is touched.
    serve("kept.txt", "kept");

    const auto job = run({{remote("tree"), true}, {remote("one file.txt"), false}});

    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"kept.txt"});
    const auto progress = job->progress();
    EXPECT_TRUE(progress.totals_known);
    // tree, empty, 3 x (d, deeper, 4 files), one file.txt
    EXPECT_EQ(progress.files_total, 1u + 1 + 3 * 6 + 1);
    // Folders count as well as files, so the total is 1 + 1 + 18 + 1 = 21, and the count of
    // finished ones has to reach it exactly.
    EXPECT_EQ(progress.files_done, progress.files_total);
    EXPECT_EQ(output(), "");
}

TEST_P(RemoteDelete, ALinkInsideTheTreeGoesItselfAndItsTargetStays)
{
    serve("outside/keep.txt", "keep");
    serve("tree/file", "x");
    serve("tree/sub/inner", "y");
    // This link leads out of the tree: a walk that followed it would delete outside/keep.txt.
    fs::create_directory_symlink(served("outside"), served("tree/to-outside"));
    // Links back into the tree: removed as links, never walked again.
    fs::create_directory_symlink(".", served("tree/sub/self"));
    // From tree/sub this leads to tree itself, so following it would go round through tree, sub
    // and up again and again.
    fs::create_directory_symlink("..", served("tree/sub/up"));
    if (sftp()) {
        // lchown changes the owner of the link itself, where chown would follow it and change the
        // folder it points to.
        for (const char* link : {"tree/to-outside", "tree/sub/self", "tree/sub/up"})
            ASSERT_EQ(::lchown(served(link).c_str(), sftp_uid, sftp_gid), 0);
    }

    const auto job = run({{remote("tree"), true}});

    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    // The set holds the whole served folder, so it shows both that tree went with its three links
    // and that the target of the first link kept its file.
    EXPECT_EQ(tree_of(served_dir), (std::set<std::string>{"outside", "outside/keep.txt"}));
    output();
}

TEST_P(RemoteDelete, ALinkToAFolderSelectedItselfIsRefused)
{
    serve("outside/keep.txt", "keep");
    fs::create_directory_symlink(served("outside"), served("to-outside"));
    if (sftp()) {
        ASSERT_EQ(::lchown(served("to-outside").c_str(), sftp_uid, sftp_gid), 0);
    }
    // As a listing may give it where the server's MLSD follows links: a folder.
    const auto job = run({{remote("to-outside"), true, false}});

    // The entry claims to be a folder, so the job has to notice the link itself. Refusal means one
    // failure under the selected path, with the link and its target both left in place.
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, remote("to-outside"));
    EXPECT_EQ(tree_of(served_dir), (std::set<std::string>{"outside", "outside/keep.txt", "to-outside"}));
    output();
}

TEST_P(RemoteDelete, AFailureNamesItsEntryAndTheJobGoesOn)
{
    serve("second.txt", "2");
    // The missing file comes first on purpose: second.txt can only disappear if the job carries on
    // after a failure.
    const auto job = run({{remote("missing.txt"), false}, {remote("second.txt"), false}});

    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].entry, remote("missing.txt"));
    EXPECT_FALSE(failures[0].reason.empty());
    EXPECT_TRUE(tree_of(served_dir).empty());
    output();
}

INSTANTIATE_TEST_SUITE_P(Remote, RemoteDelete, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

// ---- A server whose tree never ends -----------------------------------------------------

class EndlessServer : public RemoteTest {
protected:
    // The type is left unset, which RemoteConnection takes as FTP.
    ConnectionInfo fake_info() const
    {
        ConnectionInfo info;
        info.host = "127.0.0.1";
        info.port = server.port();
        info.username = "tester";
        info.password = "fake-password";
        return info;
    }
    // Reads the server's log anew on each call and returns the whole lines that begin with the
    // prefix, in the order they were logged.
    std::vector<std::string> commands_starting(const std::string& prefix) const
    {
        std::vector<std::string> found;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                found.push_back(line);
        return found;
    }
    std::string log_path() const { return (temp / "commands.log").string(); }

    // Must stay declared before server: members are built in this order, and the server's
    // arguments call log_path(), which reads temp. Destruction runs the other way, so the helper
    // goes before its folder.
    TempDir temp;
    HelperProcess server{{"/usr/bin/python3", servers_script("fake_ftp_server.py"), "endless", log_path()}};
};

std::string too_deep_reason()
{
    // Has to match the job's reason word for word; taking the number from the rule keeps it right
    // when the limit changes.
    return "Too deeply nested: more than " + std::to_string(RemoteWalkRule::max_depth)
        + " levels of folders below the start; not entered";
}

// "/top" and then `levels` times "/deeper".
std::string nested(std::size_t levels)
{
    std::string path = "/top";
    for (std::size_t i = 0; i < levels; ++i)
        path += "/deeper";
    return path;
}

TEST_F(EndlessServer, ADownloadStopsAtTheDepthLimitAndRefusesTheLinkBack)
{
    const fs::path destination = temp.dir("dst");
    RemoteTransferOptions options;
    options.connection = fake_info();
    options.direction = TransferDirection::download;
    options.sources = {"/top"};
    options.destination = destination.string();
    RemoteTransferJob job(options, nullptr);
    OutputCapture capture;
    job.run();
    const auto printed = capture.take().out;

    // The walk goes down first, then comes back to the link beside the first subfolder,
    // which is skipped and named rather than followed.
    const auto failures = job.failures();
    ASSERT_EQ(failures.size(), 1u) << job.summary() << "\n" << printed;
    // /top is level 0, so the folders down to nested(max_depth) are entered and the first one
    // refused lies one level further. That also makes max_depth + 1 listings in all.
    EXPECT_EQ(failures[0].entry, shortened_path(nested(RemoteWalkRule::max_depth + 1)));
    EXPECT_EQ(failures[0].reason, too_deep_reason());
    EXPECT_NE(job.summary().find("1 failed"), std::string::npos) << job.summary();
    EXPECT_NE(job.summary().find("; skipped /top/up: a link back to a folder already copied"), std::string::npos)
        << job.summary();
    // Every folder within the limit was listed once, and none beyond it.
    EXPECT_EQ(commands_starting("LIST").size(), RemoteWalkRule::max_depth + 1);
    EXPECT_TRUE(commands_starting("RETR").empty());
}

TEST_F(EndlessServer, ADeleteOfAnEndlessTreeFailsBeforeRemovingAnything)
{
    RemoteDeleteOptions options;
    options.connection = fake_info();
    options.entries = {{"/top", true}};
    RemoteDeleteJob job(options);
    OutputCapture capture;
    job.run();
    const auto printed = capture.take().out;

    const auto failures = job.failures();
    ASSERT_EQ(failures.size(), 1u) << printed;
    EXPECT_EQ(failures[0].entry, shortened_path(nested(RemoteWalkRule::max_depth + 1)));
    EXPECT_EQ(failures[0].reason, too_deep_reason());
    // The server's own log holds neither a file nor a folder removal, so the walk over the tree
    // hit the limit before the first delete. A tree that is too deep therefore stays whole instead
    // of being half removed.
    EXPECT_TRUE(commands_starting("DELE").empty());
    EXPECT_TRUE(commands_starting("RMD").empty());
    EXPECT_EQ(job.progress().files_done, 0u);
}

} // namespace
