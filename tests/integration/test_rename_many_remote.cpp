// The Rename Many job on the FTP and SFTP servers: a swap, a cycle and a chain through
// temporary names, a target that exists outside the batch, a failure midway that leaves
// every file with its old or its new name, and undo.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/temp_name.h"
#include "jobs/rename/rename_many_job.h"
#include "remote_transfer_support.h"

namespace {

using namespace qvl::jobs;

// Runs rename batches against a folder on a real FTP or SFTP server and checks the outcome on the
// disk behind it. Each test serves small files, gives the job a list of old and new names through
// the server connection, then compares the served folder with an expected map of name to content.
// Undo is tested as a second job fed with the pairs the first one returns, so it takes the same
// path as a forward batch.
class RemoteRenameMany : public TransferFixture {
protected:
    // Returns only after the job's run() has returned, so callers can read failures, outcomes and
    // undo pairs at once. The hook is handed each step and lets a test change the folder in the
    // middle of a batch.
    std::shared_ptr<RenameManyJob> run(std::vector<RenamePair> renames, RenameManyJob::StepHook after_step = {})
    {
        RenameManyOptions options;
        options.folder = remote_dir;
        options.renames = std::move(renames);
        options.server = info();
        options.known_hosts_file = known_hosts();
        auto job = std::make_shared<RenameManyJob>(std::move(options), std::move(after_step));
        job->run();
        return job;
    }

    // The served folder as name -> content, read on disk.
    std::map<std::string, std::string> contents() const
    {
        // Lists one level only and keeps every entry, so a temporary name left behind shows up as
        // an extra key and breaks the equality checks.
        std::map<std::string, std::string> result;
        for (const auto& entry : fs::directory_iterator(served_dir))
            result[entry.path().filename().string()] = entry.is_directory() ? "<dir>" : read_bytes(entry.path());
        return result;
    }

    static std::string failure_text(const RenameManyJob& job)
    {
        std::string text;
        for (const auto& failure : job.failures())
            text += failure.entry + ": " + failure.reason + "\n";
        return text;
    }
};

TEST_P(RemoteRenameMany, SwapCycleAndChainThenUndo)
{
    // Each file's content is its original name, so the map shows where a file came from: after x
    // -> y, the key "y" holds "x".
    for (const char* name : {"a", "b", "x", "y", "z", "1", "2", "other"})
        serve(name, name);
    serve_dir("folder");
    const auto before = contents();

    const auto job = run({{"a", "b"}, {"b", "a"}, {"x", "y"}, {"y", "z"}, {"z", "x"}, {"1", "2"}, {"2", "3"},
                          {"folder", "renamed folder"}});
    EXPECT_TRUE(job->failures().empty()) << failure_text(*job);
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"a", "b"},
                                                              {"b", "a"},
                                                              {"x", "z"},
                                                              {"y", "x"},
                                                              {"z", "y"},
                                                              {"2", "1"},
                                                              {"3", "2"},
                                                              {"other", "other"},
                                                              {"renamed folder", "<dir>"}}));
    // Counts the pairs asked for: 2 in the swap, 3 in the cycle, 2 in the chain and 1 folder.
    // Detours through temporary names add nothing.
    EXPECT_EQ(job->progress().files_done, 8u);

    const auto undo = run(job->undo_renames());
    EXPECT_TRUE(undo->failures().empty()) << failure_text(*undo);
    EXPECT_EQ(contents(), before);
    output();
}

TEST_P(RemoteRenameMany, ATargetThatExistsOutsideTheBatchIsRefusedBeforeAnyRename)
{
    serve("a", "a");
    serve("b", "b");
    serve("taken", "outside");
    const auto job = run({{"a", "a2"}, {"b", "taken"}});
    // An assertion that stops the test, because the next line indexes the first failure. The pair
    // a -> a2 is valid by itself, yet it is not carried out either.
    ASSERT_EQ(job->failures().size(), 1u) << failure_text(*job);
    EXPECT_EQ(job->failures()[0].reason, "A file of this name already exists in the folder");
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"taken", "outside"}}));
    output();
}

TEST_P(RemoteRenameMany, AFailureInsideACycleTakesItsStepsBack)
{
    for (const char* name : {"x", "y", "z", "p"})
        serve(name, name);
    // x -> tmp, z -> x, then y vanishes: y -> z fails, z goes back, x gets its name back;
    // p -> q, a chain of its own, is done.
    const auto job = run({{"x", "y"}, {"y", "z"}, {"z", "x"}, {"p", "q"}}, [&](const RenameStep& step) {
        // Matches on the step's target, which is "x" once z has moved there. Should a later step
        // also end at "x", fs::remove just returns false for the file already gone.
        if (step.to == "x")
            fs::remove(served("y"));
    });
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"x", "x"}, {"z", "z"}, {"q", "p"}}));
    std::map<std::string, bool> renamed;
    for (const auto& outcome : job->outcomes())
        renamed[outcome.names.from] = outcome.renamed;
    EXPECT_EQ(renamed, (std::map<std::string, bool>{{"x", false}, {"y", false}, {"z", false}, {"p", true}}));
    // One vanished file gives three failures, since x and z are reported as not renamed along with
    // y.
    EXPECT_EQ(job->failures().size(), 3u) << failure_text(*job);

    // Only p -> q took effect, so undo has just that to reverse; y stays missing because the test
    // itself deleted it.
    const auto undo = run(job->undo_renames());
    EXPECT_TRUE(undo->failures().empty()) << failure_text(*undo);
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"x", "x"}, {"z", "z"}, {"p", "p"}}));
    output();
}

TEST_P(RemoteRenameMany, AServerThatCannotBeReachedIsOneFailure)
{
    RenameManyOptions options;
    options.folder = remote_dir;
    options.renames = {{"a", "b"}};
    options.server = info(1); // nothing listens on port 1
    options.known_hosts_file = known_hosts();
    RenameManyJob job(std::move(options));
    job.run();
    ASSERT_EQ(job.failures().size(), 1u);
    EXPECT_TRUE(job.failures()[0].reason.starts_with("Cannot read the folder: ")) << job.failures()[0].reason;
    output();
}

INSTANTIATE_TEST_SUITE_P(Remote, RemoteRenameMany, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}),
                         protocol_name);

} // namespace
