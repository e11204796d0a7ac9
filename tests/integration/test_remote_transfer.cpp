// Transfers and file management over FTP and SFTP against the real servers of the test
// fixture: the RemoteConnection operations one by one, then the transfer job with its
// conflicts, cancel, moves and a connection that breaks mid-job.

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/remote_delete_job.h"
#include "jobs/remote_transfer_job.h"
#include "remote_transfer_support.h"
#include "second_file_system.h"
#include "wait.h"

namespace {

using namespace qvl::jobs;
using Operations = TransferFixture;

// ---- Home folder and status -----------------------------------------------------------

TEST_P(Operations, HomeDirectoryIsWhereTheServerPutsTheUser)
{
    // Both protocols have a home folder but report it differently. SFTP gives a real path on the
    // server, so the expected value is SFTP_ROOT with its symbolic links resolved; FTP is expected
    // to call the user's starting folder "/".
    auto connection = open();
    const auto home = connection->home_directory();
    ASSERT_TRUE(home.has_value()) << connection->last_error();
    EXPECT_EQ(*home, sftp() ? fs::canonical(env()["SFTP_ROOT"]).string() : "/");
    EXPECT_EQ(connection->last_error(), "");

    // After a disconnect the call gives an empty optional and a text in last_error(), yet prints
    // nothing. That differs from the operations further down, which print one line when they fail.
    connection->disconnect();
    EXPECT_FALSE(connection->home_directory().has_value());
    EXPECT_EQ(connection->last_error(), "not connected");
    EXPECT_EQ(output(), "");
}

// stat() has three outcomes that callers must keep apart. An empty optional means the question
// could not be answered, a value with `exists` false means the server answered that nothing is
// there, and `is_dir` then separates folders from files.
TEST_P(Operations, StatTellsFilesFoldersAndMissingEntriesApart)
{
    serve("some file.txt", "twelve bytes");
    serve_dir("a folder");
    ::utimbuf times{1'600'000'000, 1'600'000'000};
    // The time is set on the server's own copy before the connection looks at it, so the value
    // read back has to come from the server. utime() takes access time first, then modification
    // time, both in whole seconds.
    ASSERT_EQ(::utime(served("some file.txt").c_str(), &times), 0);
    auto connection = open();

    const auto file = connection->stat(remote("some file.txt"));
    ASSERT_TRUE(file.has_value()) << connection->last_error();
    EXPECT_TRUE(file->exists);
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 12u);
    EXPECT_EQ(file->modified, std::optional<std::int64_t>(1'600'000'000));

    // A trailing slash must not change the answer, and the served folder itself has to be
    // recognised as well as an entry inside it.
    for (const auto& path : {remote("a folder"), remote("a folder/"), remote_dir}) {
        const auto folder = connection->stat(path);
        ASSERT_TRUE(folder.has_value()) << connection->last_error();
        EXPECT_TRUE(folder->exists) << path;
        EXPECT_TRUE(folder->is_dir) << path;
    }
    // The second path lacks its parent folder too. Both count as an answered question, so the
    // optional holds a value and last_error() is still empty at the end.
    for (const auto& path : {remote("no such file"), remote("no such folder/file")}) {
        const auto missing = connection->stat(path);
        ASSERT_TRUE(missing.has_value()) << connection->last_error();
        EXPECT_FALSE(missing->exists) << path;
    }
    EXPECT_EQ(output(), "");
    EXPECT_EQ(connection->last_error(), "");
}

// Each protocol has characters that a path cannot contain. Such a path has to be refused with a
// single printed line and an error text, while the connection stays usable for the next call.
TEST_P(Operations, APathTheProtocolCannotCarryFailsWithOneLine)
{
    auto connection = open();
    // The length argument 4 is needed because a plain C string would end at the zero byte: with it
    // the string holds '/', 'a', zero and 'b', without it just "/a", an ordinary path. In FTP a CR
    // LF ends a command, so the text after it would be read as a command of its own.
    const std::string bad = sftp() ? remote_dir + std::string("/a\0b", 4) : remote_dir + "/a\r\nDELE x";
    EXPECT_FALSE(connection->stat(bad).has_value());
    // The checks rely on output() returning what was printed since the last call to it. It
    // therefore has to be called after each failing operation, or the next check would see two
    // lines instead of one.
    EXPECT_TRUE(is_one_line_starting(output(), "Error reading remote entry: "));
    EXPECT_NE(connection->last_error(), "");
    // A refused path says nothing about the state of the link, so it must not be reported as a
    // lost connection. A caller that reconnects on that flag would otherwise do so without need.
    EXPECT_FALSE(connection->connection_lost());

    EXPECT_FALSE(connection->make_directory(bad));
    EXPECT_TRUE(is_one_line_starting(output(), "Error creating remote directory: "));
    EXPECT_FALSE(connection->remove_file(bad));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote file: "));

    // A success clears the description again.
    ASSERT_TRUE(connection->stat(remote_dir).has_value());
    EXPECT_EQ(connection->last_error(), "");
}

// ---- Downloads and uploads ------------------------------------------------------------

TEST_P(Operations, BinaryContentTravelsByteExactBothWays)
{
    const std::string content = binary_content();
    serve("all bytes.bin", content);
    auto connection = open();

    // The spaces in both local and remote names are part of the test, since they have to survive
    // the way into the protocol and back.
    const auto downloaded = local / "down with spaces.bin";
    std::vector<std::uint64_t> reports;
    // The callback gets the number of bytes done so far and returns true to go on; returning false
    // cancels the transfer, as a later test does. The final report has to equal the whole size, so
    // a progress display can reach its end.
    ASSERT_TRUE(connection->download(remote("all bytes.bin"), downloaded.string(), [&](std::uint64_t done) {
        reports.push_back(done);
        return true;
    })) << connection->last_error();
    EXPECT_EQ(read_bytes(downloaded), content);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), content.size());

    // The file just downloaded is the source of the upload. It was compared with the original a
    // few lines up, so a difference found here belongs to the upload.
    ASSERT_TRUE(connection->upload(downloaded.string(), remote("up again.bin"))) << connection->last_error();
    EXPECT_EQ(read_bytes(served("up again.bin")), content);
    EXPECT_EQ(output(), "");
}

TEST_P(Operations, FiveMebibytesArriveWholeWithRisingProgress)
{
    // 5 * 1024 * 1024 is 5,242,880 bytes, enough for the content to arrive in many pieces and for
    // the progress to be seen growing.
    const std::string content = patterned_content(5 * 1024 * 1024);
    write_bytes(local / "big.bin", content);
    auto connection = open();

    std::uint64_t last = 0;
    bool rising = true;
    // `rising` is cleared by the first report that is smaller than the one before and can't become
    // true again, so one check at the end covers upload and download. Equal reports are accepted,
    // because the comparison is >= and not >.
    const auto watch = [&](std::uint64_t done) {
        rising = rising && done >= last;
        last = done;
        return true;
    };
    ASSERT_TRUE(connection->upload((local / "big.bin").string(), remote("big.bin"), watch)) << connection->last_error();
    EXPECT_EQ(last, content.size());
    // The comparison stands inside EXPECT_TRUE because EXPECT_EQ would print both strings on a
    // mismatch, which here means megabytes of text.
    EXPECT_TRUE(read_bytes(served("big.bin")) == content);
    const auto status = connection->stat(remote("big.bin"));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->size, content.size());

    // Without this reset the first report of the download would be compared with the 5,242,880
    // left over from the upload and would clear `rising`.
    last = 0;
    ASSERT_TRUE(connection->download(remote("big.bin"), (local / "back.bin").string(), watch))
        << connection->last_error();
    EXPECT_EQ(last, content.size());
    EXPECT_TRUE(rising);
    EXPECT_TRUE(read_bytes(local / "back.bin") == content);
    EXPECT_EQ(output(), "");
}

// Four ways to fail, each with its own cause on one of the two sides. Every case checks the
// printed line and then that neither side gained a file or folder.
TEST_P(Operations, FailedTransfersSayWhyAndLeaveNothingBehind)
{
    serve("exists.txt", "remote");
    write_bytes(local / "taken.txt", "local");
    auto connection = open();

    // Nothing to download: no local file appears.
    EXPECT_FALSE(connection->download(remote("missing.txt"), (local / "missing.txt").string()));
    EXPECT_TRUE(is_one_line_starting(output(), "Error downloading remote file: "));
    // The text has to name the remote file, so that a user with several transfers can tell which
    // one went wrong.
    EXPECT_NE(connection->last_error().find("missing.txt"), std::string::npos) << connection->last_error();
    EXPECT_FALSE(fs::exists(local / "missing.txt"));

    // A local path that is taken is never written into.
    EXPECT_FALSE(connection->download(remote("exists.txt"), (local / "taken.txt").string()));
    EXPECT_TRUE(is_one_line_starting(output(), "Error downloading remote file: "));
    EXPECT_EQ(read_bytes(local / "taken.txt"), "local");

    // Into a folder that does not exist on the server.
    EXPECT_FALSE(connection->upload((local / "taken.txt").string(), remote("no folder/taken.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error uploading remote file: "));
    // An upload does not create missing parent folders on the server. The job further down makes
    // the folders of a tree as a separate matter.
    EXPECT_FALSE(fs::exists(served("no folder")));

    // A local file that is not there.
    EXPECT_FALSE(connection->upload((local / "absent.txt").string(), remote("absent.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error uploading remote file: "));
    EXPECT_FALSE(fs::exists(served("absent.txt")));
    // The closing look at the whole served tree catches leftovers under other names too, such as a
    // temporary file, which the checks for single names would miss.
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"exists.txt"});
}

TEST_P(Operations, ACancelledTransferRemovesItsPartialFileQuietly)
{
    const std::string content = patterned_content(3 * 1024 * 1024);
    serve("big.bin", content);
    write_bytes(local / "big.bin", content);
    auto connection = open();
    // Returning false cancels. The condition holds until 524,288 bytes are reported, out of a file
    // of 3,145,728, so the cancel comes with part of the file already written and the rest still
    // to go.
    const auto stop_midway = [](std::uint64_t done) { return done < 512 * 1024; };

    EXPECT_FALSE(connection->download(remote("big.bin"), (local / "partial.bin").string(), stop_midway));
    // A cancel returns false like a failure, but it was asked for. Callers tell the two apart by
    // the text "cancelled" and by the absence of a printed line.
    EXPECT_EQ(connection->last_error(), "cancelled");
    EXPECT_FALSE(fs::exists(local / "partial.bin"));

    EXPECT_FALSE(connection->upload((local / "big.bin").string(), remote("partial.bin"), stop_midway));
    EXPECT_EQ(connection->last_error(), "cancelled");
    EXPECT_EQ(output(), "");
    // The server may still be writing when the cancel arrives; it has not the last word.
    EXPECT_TRUE(poll_until([&] { return !fs::exists(served("partial.bin")); }));

    // The connection goes on working after a cancel.
    ASSERT_TRUE(connection->download(remote("big.bin"), (local / "whole.bin").string())) << connection->last_error();
    EXPECT_TRUE(read_bytes(local / "whole.bin") == content);
}

// The transfer runs through a relay that stops forwarding in the middle. Nothing closes the
// connection, so the idle time-out is what has to end the wait.
TEST_P(Operations, AStalledTransferGivesUpAfterTheIdleTimeOut)
{
    // The time-out is shortened before the connection is opened. Two seconds keep the test quick,
    // and the bound of twenty seconds below leaves room for a slow machine while still catching a
    // download that hangs.
    qvl::remote_timeouts().idle = std::chrono::seconds(2);
    serve("big.bin", patterned_content(4 * 1024 * 1024));
    auto relay = start_relay();
    auto connection = open(relay->port());
    bool frozen = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection->download(remote("big.bin"), (local / "big.bin").string(), [&](std::uint64_t done) {
        // The callback runs again and again, so the flag makes sure the relay is told to freeze
        // once. That happens at the first report of 262,144 bytes or more, out of 4,194,304.
        if (!frozen && done >= 256 * 1024) {
            frozen = true;
            // FTP data bypasses the relay: hold it until the control connection is frozen.
            EXPECT_TRUE(relay->signal_and_wait(SIGUSR1, "frozen"));
        }
        // Returning true throughout rules out a cancel, so the download can't fail for that reason
        // and the failure below stems from the stall.
        return true;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(frozen);
    // A stall has to be flagged as a lost connection, because nothing more can be expected from
    // it. A cancelled transfer, by contrast, leaves a connection that works on.
    EXPECT_TRUE(connection->connection_lost()) << connection->last_error();
    EXPECT_TRUE(is_one_line_starting(output(), "Error downloading remote file: "));
    EXPECT_FALSE(fs::exists(local / "big.bin"));
}

// ---- Folders, removal and renaming ----------------------------------------------------

TEST_P(Operations, FoldersAreMadeAndRemovedOnlyWhenEmpty)
{
    // One folder goes through its whole life here, and each step needs the state left by the one
    // before: made, refused a second time, filled, refused removal, emptied and at last removed.
    auto connection = open();
    ASSERT_TRUE(connection->make_directory(remote("new folder"))) << connection->last_error();
    EXPECT_TRUE(fs::is_directory(served("new folder")));
    EXPECT_FALSE(connection->make_directory(remote("new folder")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error creating remote directory: "));

    // The file is put into the folder on the server's side, so the connection has no knowledge of
    // it and the refusal has to reflect what the folder really holds.
    serve("new folder/inside.txt", "x");
    EXPECT_FALSE(connection->remove_directory(remote("new folder")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote directory: "));
    EXPECT_TRUE(fs::exists(served("new folder/inside.txt")));

    ASSERT_TRUE(connection->remove_file(remote("new folder/inside.txt"))) << connection->last_error();
    EXPECT_FALSE(fs::exists(served("new folder/inside.txt")));
    EXPECT_FALSE(connection->remove_file(remote("new folder/inside.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote file: "));

    ASSERT_TRUE(connection->remove_directory(remote("new folder"))) << connection->last_error();
    EXPECT_FALSE(fs::exists(served("new folder")));
    EXPECT_EQ(output(), "");
}

// Without the third argument an existing target makes rename() fail. With `true` the target is
// replaced, whatever the protocol has to do for it.
TEST_P(Operations, RenameReplacesOnlyWhenAsked)
{
    serve("from.txt", "new content");
    serve("to.txt", "old content");
    auto connection = open();

    EXPECT_FALSE(connection->rename(remote("from.txt"), remote("to.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error renaming remote entry: "));
    // Both files are read after the refusal, since a rename that moved the target out of the way
    // first and then gave up would lose content.
    EXPECT_EQ(read_bytes(served("from.txt")), "new content");
    EXPECT_EQ(read_bytes(served("to.txt")), "old content");

    ASSERT_TRUE(connection->rename(remote("from.txt"), remote("to.txt"), true)) << connection->last_error();
    EXPECT_EQ(read_bytes(served("to.txt")), "new content");
    // No old file stays aside.
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"to.txt"});

    ASSERT_TRUE(connection->rename(remote("to.txt"), remote("moved name.txt"))) << connection->last_error();
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"moved name.txt"});
    EXPECT_FALSE(connection->rename(remote("gone.txt"), remote("other.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error renaming remote entry: "));
    EXPECT_EQ(output(), "");
}

// Each Operations test runs twice, once per protocol, with the name taken from protocol_name.
// Expectations that differ between the two ask sftp() inside the test.
INSTANTIATE_TEST_SUITE_P(Remote, Operations, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

// ---- The transfer job -----------------------------------------------------------------

// Answers conflicts from a list the test prepares and records what was asked.
class ScriptedQuestions : public JobQuestions {
public:
    // Answers are used up from the front, one for each question, so a test queues them in the
    // order in which it expects the conflicts.
    std::deque<ConflictAnswer> conflict_answers;
    std::vector<ConflictQuestion> conflicts;
    std::vector<ErrorQuestion> errors;

    ConflictAnswer ask_conflict(const ConflictQuestion& question) override
    {
        // The question is recorded before an answer is looked for, so `conflicts` also holds the
        // ones nobody prepared for. With the list empty the test is marked as failed, and "skip"
        // lets the job run to its end without touching the target.
        conflicts.push_back(question);
        if (conflict_answers.empty()) {
            ADD_FAILURE() << "unexpected conflict for " << question.target;
            return ConflictAnswer{ConflictChoice::skip, {}, false};
        }
        // front() returns a reference to an element that pop_front() destroys, so the answer is
        // copied out first.
        auto answer = conflict_answers.front();
        conflict_answers.pop_front();
        return answer;
    }
    ErrorChoice ask_error(const ErrorQuestion& question) override
    {
        // Skipping leaves the failed entry behind and lets the job go on with the next one, which
        // the tests with several sources count on.
        errors.push_back(question);
        return ErrorChoice::skip;
    }
};

// Runs a transfer job to its end within the test and keeps it in `job`, so the checks can ask for
// its summary, failures and progress afterwards. The served folder is the far side and `dst` the
// local target, while local sources live under "src".
class TransferJob : public TransferFixture {
protected:
    // Builds the options for the test account. A test that wants to disturb the connection passes
    // the port of its relay; without a port, info() is left to choose.
    RemoteTransferOptions options(TransferDirection direction, std::vector<std::string> sources,
                                  std::string destination, std::optional<long long> port = std::nullopt) const
    {
        RemoteTransferOptions result;
        result.connection = info(port);
        result.direction = direction;
        result.sources = std::move(sources);
        result.destination = std::move(destination);
        result.known_hosts_file = known_hosts();
        return result;
    }
    std::shared_ptr<RemoteTransferJob> run(RemoteTransferOptions job_options)
    {
        // The member is set before run() starts, because a progress callback may reach the job
        // through it while it is working, as the cancel test does.
        job = std::make_shared<RemoteTransferJob>(std::move(job_options), questions);
        job->run();
        return job;
    }
    std::shared_ptr<RemoteTransferJob> upload(std::vector<std::string> sources, bool move = false)
    {
        auto job_options = options(TransferDirection::upload, std::move(sources), remote_dir);
        job_options.move = move;
        return run(std::move(job_options));
    }
    std::shared_ptr<RemoteTransferJob> download(std::vector<std::string> sources, bool move = false)
    {
        auto job_options = options(TransferDirection::download, std::move(sources), dst.string());
        job_options.move = move;
        return run(std::move(job_options));
    }
    std::string src(const std::string& relative) const { return (local / ("src/" + relative)).string(); }

    // A small tree with a binary file, an empty folder and a name with spaces.
    void make_local_tree()
    {
        // Three files and three folders in all, the same entries that make_remote_tree() creates
        // on the server. That lets expect_tree_arrived() check both directions.
        write_bytes(local / "src/tree/a.txt", "alpha");
        write_bytes(local / "src/tree/sub dir/b.bin", binary_content());
        fs::create_directories(local / "src/tree/empty");
        write_bytes(local / "src/one file.txt", "single");
    }
    void make_remote_tree()
    {
        serve("tree/a.txt", "alpha");
        serve("tree/sub dir/b.bin", binary_content());
        serve_dir("tree/empty");
        serve("one file.txt", "single");
    }
    // Checks names, contents, summary and counters after both sources of a tree were transferred.
    // It reads the member `job`, so it has to follow the run it is about, before another one
    // replaces it.
    void expect_tree_arrived(const fs::path& root)
    {
        EXPECT_EQ(tree_of(root), (std::set<std::string>{"tree", "tree/a.txt", "tree/sub dir", "tree/sub dir/b.bin",
                                                        "tree/empty", "one file.txt"}));
        EXPECT_EQ(read_bytes(root / "tree/a.txt"), "alpha");
        EXPECT_EQ(read_bytes(root / "tree/sub dir/b.bin"), binary_content());
        EXPECT_EQ(read_bytes(root / "one file.txt"), "single");
        EXPECT_EQ(job->summary(), "3 files transferred, sizes verified");
        EXPECT_TRUE(job->failures().empty()) << job->summary();
        const auto progress = job->progress();
        EXPECT_TRUE(progress.totals_known);
        // Folders do not count as files: six entries arrive but the total is 3. The bytes are 5
        // for "alpha", the size of the binary file and 6 for "single".
        EXPECT_EQ(progress.files_total, 3u);
        EXPECT_EQ(progress.files_done, 3u);
        EXPECT_EQ(progress.bytes_total, 5u + binary_content().size() + 6u);
        EXPECT_EQ(progress.bytes_done, progress.bytes_total);
    }

    fs::path dst = local.dir("dst");
    // One object serves all runs within a test, so its recorded conflicts add up from run to run
    // unless the test clears them.
    std::shared_ptr<ScriptedQuestions> questions = std::make_shared<ScriptedQuestions>();
    std::shared_ptr<RemoteTransferJob> job;
};

TEST_P(TransferJob, UploadsAFileAndATree)
{
    make_local_tree();
    upload({src("tree"), src("one file.txt")});
    // Expecting exactly the listed names also proves that the empty folder was made and that no
    // temporary file is left beside the real ones.
    expect_tree_arrived(served_dir);
    EXPECT_TRUE(questions->conflicts.empty());
    EXPECT_TRUE(fs::exists(src("tree/a.txt"))); // a copy keeps its sources
    EXPECT_EQ(output(), "");
}

TEST_P(TransferJob, DownloadsAFileAndATree)
{
    make_remote_tree();
    download({remote("tree"), remote("one file.txt")});
    expect_tree_arrived(dst);
    EXPECT_TRUE(fs::exists(served("tree/a.txt")));
    EXPECT_EQ(output(), "");
}

struct ConflictCase {
    const char* label;
    ConflictChoice choice;
    std::set<std::string> names;  // in the destination folder afterwards
    std::string kept;             // content of "note.txt" afterwards
    std::string summary;
    // Sets which side gets the later time. It stays true for all cases but the one where the
    // target must be kept because it is newer.
    bool target_older = true;
};

// A fatal assertion returns from the function it stands in, so this helper has to return void. A
// failure ends the helper and is recorded, but the calling test runs on.
void set_mtime(const fs::path& path, std::time_t seconds)
{
    const ::utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST_P(TransferJob, ConflictsAreAskedAndAnsweredBothWays)
{
    // Every answer is tried in both directions. "Overwrite if older" appears twice, once with an
    // older target that gets replaced and once with a newer one that has to stay and count as
    // skipped.
    const std::vector<ConflictCase> cases = {
        {"skip", ConflictChoice::skip, {"note.txt"}, "old", "No files transferred; 1 skipped"},
        {"overwrite", ConflictChoice::overwrite, {"note.txt"}, "new content", "1 file transferred, size verified"},
        {"rename", ConflictChoice::rename, {"note.txt", "note (2).txt"}, "old", "1 file transferred, size verified"},
        {"overwrite an older file", ConflictChoice::overwrite_if_older, {"note.txt"}, "new content",
         "1 file transferred, size verified"},
        {"keep a newer file", ConflictChoice::overwrite_if_older, {"note.txt"}, "old", "No files transferred; 1 skipped",
         false},
    };
    for (const auto& direction : {TransferDirection::upload, TransferDirection::download}) {
        for (const auto& c : cases) {
            const bool up = direction == TransferDirection::upload;
            SCOPED_TRACE(std::string(up ? "upload " : "download ") + c.label);
            // Each round starts with two empty folders, since a "note (2).txt" left by the rename
            // case would change the proposed name and the final listing of the next one. The
            // served folder itself is deleted, so serve_dir("") has to create it again.
            fs::remove_all(served_dir);
            serve_dir("");
            fs::remove_all(dst);
            fs::create_directories(dst);
            const fs::path source_root = up ? local / "src" : fs::path(served_dir);
            const fs::path target_root = up ? fs::path(served_dir) : dst;
            write_bytes(source_root / "note.txt", "new content");
            write_bytes(target_root / "note.txt", "old");
            give_to_account("note.txt");
            // The times are set after the files are written, as writing would replace them with
            // the present. An older target has 1,500,000,000 against 1,600,000,000 for the source
            // and is overwritten; with the two swapped the target is newer and stays.
            set_mtime(source_root / "note.txt", c.target_older ? 1'600'000'000 : 1'500'000'000);
            set_mtime(target_root / "note.txt", c.target_older ? 1'500'000'000 : 1'600'000'000);
            // The questions object outlives the round. Without clearing it, the check for exactly
            // one conflict would fail from the second round on.
            questions->conflicts.clear();
            questions->conflict_answers = {ConflictAnswer{c.choice, {}, false}};

            up ? upload({src("note.txt")}) : download({remote("note.txt")});
            ASSERT_EQ(questions->conflicts.size(), 1u);
            const auto& asked = questions->conflicts.front();
            EXPECT_EQ(asked.proposed_name, "note (2).txt");
            // "new content" has 11 bytes and "old" has 3, so a question that mixed up source and
            // target would show here.
            EXPECT_EQ(asked.source_size, 11u);
            EXPECT_EQ(asked.target_size, 3u);
            EXPECT_NE(asked.target_modified_ns, 0);
            EXPECT_EQ(tree_of(target_root), c.names);
            EXPECT_EQ(read_bytes(target_root / "note.txt"), c.kept);
            if (c.choice == ConflictChoice::rename) {
                EXPECT_EQ(read_bytes(target_root / "note (2).txt"), "new content");
            }
            EXPECT_EQ(job->summary(), c.summary);
        }
    }
    EXPECT_EQ(output(), "");
}

// Reports a file that can't be read as a failure of the test, but not a fatal one, since a
// function with a return value can't use ASSERT. The zeroed struct then makes the result 0 instead
// of garbage.
std::time_t mtime_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtime;
}

TEST_P(TransferJob, CopiesKeepTheirTimesSoACopyIsNeverOlderThanItsSource)
{
    if (GetParam().type != "sftp")
        GTEST_SKIP() << "FTP keeps times through MDTM and MFMT, tested with the FTP session";
    // A local time with a fraction of a second, which the server cannot keep.
    write_bytes(local / "src/note.txt", "content");
    // The source is at 1,500,000,000.123456789 and its copy at 1,500,000,000 exactly. Compared to
    // the nanosecond, the copy would look older than its own source and be overwritten on each
    // run; the job has to see the two as equally old.
    const timespec local_time[2] = {{1'500'000'000, 123'456'789}, {1'500'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src("note.txt").c_str(), local_time, 0), 0);
    upload({src("note.txt")});
    EXPECT_EQ(mtime_of(served("note.txt")), 1'500'000'000);

    // Sent again with "Overwrite if older": the copy has the source's time, not older.
    questions->conflict_answers = {ConflictAnswer{ConflictChoice::overwrite_if_older, {}, false}};
    upload({src("note.txt")});
    ASSERT_EQ(questions->conflicts.size(), 1u);
    EXPECT_EQ(job->summary(), "No files transferred; 1 skipped");

    // The other direction starts from a whole second on the server. The first download finds no
    // conflict and passes the time on, the second finds its own copy and must leave it alone.
    serve("old.txt", "from the server");
    set_mtime(served("old.txt"), 1'400'000'000);
    download({remote("old.txt")});
    EXPECT_EQ(mtime_of(dst / "old.txt"), 1'400'000'000);
    questions->conflict_answers = {ConflictAnswer{ConflictChoice::overwrite_if_older, {}, false}};
    download({remote("old.txt")});
    // The list was not cleared in between, so the count is 2: one question from the repeated
    // upload and one from the repeated download.
    ASSERT_EQ(questions->conflicts.size(), 2u);
    EXPECT_EQ(job->summary(), "No files transferred; 1 skipped");
    EXPECT_EQ(output(), "");
}

TEST_P(TransferJob, AMovedTreeTakesALinksContentButRemovesOnlyTheLink)
{
    if (GetParam().type != "sftp")
        GTEST_SKIP() << "FTP links are read from the listing text, tested with the FTP session";
    // The linked folder lies outside the tree that is moved. Its content has to arrive with the
    // download, but a removal that went through the link would delete keep.txt from a place the
    // user never selected.
    serve("outside/keep.txt", "keep");
    serve("tree/file", "x");
    fs::create_directory_symlink(served("outside"), served("tree/to-outside"));
    download({remote("tree")}, true);
    EXPECT_TRUE(job->failures().empty()) << job->summary();
    EXPECT_EQ(read_bytes(dst / "tree/to-outside/keep.txt"), "keep");
    // The tree is gone together with its link, while the folder the link pointed to still has its
    // file.
    EXPECT_EQ(tree_of(served_dir), (std::set<std::string>{"outside", "outside/keep.txt"}));
    EXPECT_EQ(output(), "");
}

struct LoopCase {
    const char* label;
    bool cross; // two folders linking to each other twice, else one linking to itself
    bool move;
};

// The files of `root`, by name, however deep: each name once means each file copied once.
std::multiset<std::string> file_names(const fs::path& root)
{
    // A multiset keeps repeated names, so a file copied twice by way of a link shows up as two
    // entries. A plain set would hide it.
    std::multiset<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            names.insert(entry.path().filename().string());
    return names;
}

// MLSD (pyftpdlib) shows a link to a folder as a folder and nothing more; SFTP shows
// the link; a move lists with LIST. The loop is known by what the folder is, not by
// the path that led there.
TEST_P(TransferJob, LinkLoopsAreWalkedOnceAndNamed)
{
    const LoopCase cases[] = {
        {"self link", false, false},
        {"links across, twice each", true, false},
        {"self link, moved", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all() deletes a symbolic link itself and does not go through it, so clearing the
        // looped tree of the round before comes to an end.
        fs::remove_all(served("tree"));
        fs::remove_all(dst / "tree");
        serve("tree/a/file_a.txt", "a");
        if (c.cross) {
            serve("tree/b/file_b.txt", "b");
            for (const char* suffix : {"", "2"}) {
                // A relative link is resolved from the folder that holds it, so "../b" inside
                // tree/a leads to tree/b. With two links each way, there are several paths to
                // either folder besides its own.
                fs::create_directory_symlink("../b", served(std::string("tree/a/to_b") + suffix));
                fs::create_directory_symlink("../a", served(std::string("tree/b/to_a") + suffix));
            }
        } else {
            // The link "." points to the folder it lies in, so following it without a check would
            // give tree/a/self/self and so on without end.
            fs::create_directory_symlink(".", served("tree/a/self"));
        }
        download({remote("tree")}, c.move);

        EXPECT_TRUE(job->failures().empty()) << job->summary();
        const std::multiset<std::string> files =
            c.cross ? std::multiset<std::string>{"file_a.txt", "file_b.txt"} : std::multiset<std::string>{"file_a.txt"};
        EXPECT_EQ(file_names(dst / "tree"), files);
        EXPECT_EQ(job->files_transferred(), c.cross ? 2u : 1u);
        const std::string skipped = ": a link back to a folder already copied";
        // Which path gets to a folder first depends on the order in which entries are listed, and
        // so does the link named first. The crossed case therefore checks the start of the summary
        // and the wording, the single link the full text.
        if (c.cross) {
            EXPECT_TRUE(starts_with(job->summary(), "2 files transferred, sizes verified; skipped " + remote("tree/")))
                << job->summary();
            EXPECT_NE(job->summary().find(skipped), std::string::npos) << job->summary();
        } else {
            EXPECT_EQ(job->summary(),
                      "1 file transferred, size verified; skipped " + remote("tree/a/self") + skipped);
        }
        if (c.move) {
            // The file went; the link and the folders that hold it stay.
            EXPECT_EQ(tree_of(served("tree")), (std::set<std::string>{"a", "a/self"}));
        }
        // Whatever this round printed is taken here without a check, so it does not run into the
        // next one.
        output();
    }
}

TEST_P(TransferJob, AnAnswerForAllIsGivenOnceAndEachRenameGetsAFreeName)
{
    serve("first.txt", "old 1");
    serve("second.txt", "old 2");
    write_bytes(dst / "first.txt", "mine 1");
    write_bytes(dst / "second.txt", "mine 2");
    // The last field makes the answer hold for all further conflicts. One prepared answer has to
    // be enough, as a second question would find the list empty and fail the test.
    questions->conflict_answers = {ConflictAnswer{ConflictChoice::rename, {}, true}};
    download({remote("first.txt"), remote("second.txt")});
    EXPECT_EQ(questions->conflicts.size(), 1u);
    // The choice is carried over but not the name: each file gets a free name made from its own,
    // "first (2).txt" and "second (2).txt".
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"first.txt", "first (2).txt", "second.txt", "second (2).txt"}));
    EXPECT_EQ(read_bytes(dst / "second (2).txt"), "old 2");
    EXPECT_EQ(read_bytes(dst / "second.txt"), "mine 2");
    EXPECT_EQ(job->summary(), "2 files transferred, sizes verified");
}

// A folder that exists on both sides is no conflict in itself. Its contents are joined, and the
// question comes for tree/a.txt, the one file that both sides have.
TEST_P(TransferJob, AFolderOntoAFolderMergesAndAsksOnlyAboutTheFileInBoth)
{
    make_local_tree();
    serve("tree/a.txt", "older");
    serve("tree/remote only.txt", "stays");
    questions->conflict_answers = {ConflictAnswer{ConflictChoice::overwrite, {}, false}};
    upload({src("tree")});
    ASSERT_EQ(questions->conflicts.size(), 1u);
    EXPECT_EQ(questions->conflicts.front().target, remote("tree/a.txt"));
    EXPECT_EQ(read_bytes(served("tree/a.txt")), "alpha");
    EXPECT_EQ(read_bytes(served("tree/remote only.txt")), "stays");
    EXPECT_EQ(read_bytes(served("tree/sub dir/b.bin")), binary_content());
    // The two files are a.txt, which replaced "older", and b.bin. "one file.txt" was made as well
    // but is not among the sources.
    EXPECT_EQ(job->summary(), "2 files transferred, sizes verified");
}

TEST_P(TransferJob, CancelMidFileLeavesNoPartialFileOnEitherSide)
{
    const std::string content = patterned_content(4 * 1024 * 1024);
    for (const auto& direction : {TransferDirection::upload, TransferDirection::download}) {
        const bool up = direction == TransferDirection::upload;
        SCOPED_TRACE(up ? "upload" : "download");
        write_bytes(local / "src/big.bin", content);
        serve("big.bin", content);
        // The target is a folder of its own, created empty, so anything found in it after the
        // cancel is a leftover of the job, whatever its name.
        auto job_options = up ? options(direction, {src("big.bin")}, remote("into"))
                              : options(direction, {remote("big.bin")}, (dst / "into").string());
        if (up)
            serve_dir("into");
        else
            fs::create_directories(dst / "into");
        // The job does not exist yet when the callback is written, as run() creates it later. The
        // callback keeps the address of the member and reads it when called, by which time run()
        // has filled it in.
        std::shared_ptr<RemoteTransferJob>* running = &job;
        job_options.on_file_progress = [running](std::uint64_t done) {
            if (done >= 256 * 1024)
                (*running)->cancel();
        };
        run(std::move(job_options));
        EXPECT_TRUE(job->cancel_requested());
        // The job must stop inside the file: fewer than 4,194,304 bytes are done and the file does
        // not count as transferred.
        EXPECT_LT(job->progress().bytes_done, content.size());
        EXPECT_EQ(job->progress().files_done, 0u);
        EXPECT_EQ(job->summary(), "No files transferred; cancelled");
        const fs::path into = up ? served("into") : dst / "into";
        // The server may finish writing what it got after the cancel; the removal follows.
        EXPECT_TRUE(poll_until([&] { return fs::is_empty(into); })) << *tree_of(into).begin();
        // Sources are untouched.
        EXPECT_EQ(fs::file_size(src("big.bin")), content.size());
        EXPECT_EQ(fs::file_size(served("big.bin")), content.size());
    }
    EXPECT_EQ(output(), "");
}

TEST_P(TransferJob, MoveRemovesSourcesOnlyOnceTheirCopiesAreVerified)
{
    make_local_tree();
    upload({src("tree"), src("one file.txt")}, true);
    expect_tree_arrived(served_dir);
    // The folder that held the sources stays but is empty. A move also takes away the folders of
    // the tree, including the one that had no files.
    EXPECT_EQ(tree_of(local / "src"), std::set<std::string>{});

    // And back down again, which empties the remote folder.
    download({remote("tree"), remote("one file.txt")}, true);
    expect_tree_arrived(dst);
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{});
    EXPECT_EQ(output(), "");
}

// Three files in one moved tree meet three fates: one fails its check, one is skipped and one
// arrives. The source may go just in the last case, as elsewhere it is still needed.
TEST_P(TransferJob, MoveKeepsASourceWhoseCopyFailsTheSizeCheckOrIsSkipped)
{
    const std::string content = patterned_content(2 * 1024 * 1024);
    write_bytes(local / "src/tree/growing.bin", content);
    write_bytes(local / "src/tree/conflict.txt", "mine");
    write_bytes(local / "src/tree/fine.txt", "fine");
    serve("tree/conflict.txt", "theirs");
    questions->conflict_answers = {ConflictAnswer{ConflictChoice::skip, {}, false}};
    auto job_options = options(TransferDirection::upload, {src("tree")}, remote_dir);
    job_options.move = true;
    // The file grows while it is sent: what arrives no longer matches the source.
    bool grown = false;
    const std::string growing = src("tree/growing.bin");
    job_options.on_file_progress = [&](std::uint64_t done) {
        // Only the big file gets this far.
        if (!grown && done >= 64 * 1024) {
            // The stream is a temporary that closes at the end of the statement, so the four extra
            // bytes are in the file before the transfer goes on.
            std::ofstream(growing, std::ios::binary | std::ios::app) << "more";
            grown = true;
        }
    };
    run(std::move(job_options));

    EXPECT_TRUE(fs::exists(src("tree/growing.bin")));
    EXPECT_TRUE(fs::exists(src("tree/conflict.txt")));
    EXPECT_FALSE(fs::exists(src("tree/fine.txt")));
    EXPECT_EQ(read_bytes(served("tree/conflict.txt")), "theirs");
    EXPECT_EQ(read_bytes(served("tree/fine.txt")), "fine");
    // The copy that failed its check is removed from the server, so growing.bin is missing here
    // and a file of the wrong size is not mistaken for a good one.
    EXPECT_EQ(tree_of(served("tree")), (std::set<std::string>{"conflict.txt", "fine.txt"}));
    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), 1u) << job->summary();
    EXPECT_EQ(failures[0].entry, growing);
    EXPECT_NE(failures[0].reason.find("Size check failed"), std::string::npos) << failures[0].reason;
    // The summary keeps a fixed order: transferred, skipped, then failed with the entry and its
    // reason. Each of the three files shows up in one of the parts.
    EXPECT_NE(job->summary().find("1 file transferred, size verified; 1 skipped; 1 failed: " + growing + ": Size check failed"),
              std::string::npos)
        << job->summary();
}

// The relay drops the connection during the first file. That file is lost, but the job has to open
// a new connection through the same relay, clean up and still send the second one.
TEST_P(TransferJob, ACutConnectionFailsTheEntryThenTheJobReconnectsAndGoesOn)
{
    const std::string content = patterned_content(4 * 1024 * 1024);
    write_bytes(local / "src/big.bin", content);
    write_bytes(local / "src/small.txt", "small");
    auto relay = start_relay();
    auto job_options = options(TransferDirection::upload, {src("big.bin"), src("small.txt")}, remote_dir, relay->port());
    bool cut = false;
    job_options.on_file_progress = [&](std::uint64_t done) {
        // The flag lets the connection be cut once, so the one opened afterwards is left in peace.
        if (!cut && done >= 256 * 1024) {
            cut = true;
            EXPECT_TRUE(relay->signal_and_wait(SIGUSR2, "dropped"));
        }
    };
    run(std::move(job_options));

    EXPECT_TRUE(cut);
    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), 1u) << job->summary();
    EXPECT_EQ(failures[0].entry, src("big.bin"));
    EXPECT_FALSE(failures[0].reason.empty());
    EXPECT_EQ(read_bytes(served("small.txt")), "small");
    // No partial file under any name once the job has cleaned up after the reconnect.
    poll_until([&] { return tree_of(served_dir).size() == 1; });
    // The wait above gives the server time to finish and its result is not used. The check is made
    // here, so names left over after the wait appear in the message.
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"small.txt"});
    EXPECT_TRUE(starts_with(job->summary(), "1 file transferred, size verified; 1 failed: " + src("big.bin") + ": "))
        << job->summary();
    output();
}

TEST_P(TransferJob, AServerThatIsGoneEndsTheJobWithASummary)
{
    const std::string content = patterned_content(4 * 1024 * 1024);
    serve("big.bin", content);
    serve("small.txt", "small");
    auto relay = start_relay();
    auto job_options =
        options(TransferDirection::download, {remote("big.bin"), remote("small.txt")}, dst.string(), relay->port());
    bool stopped = false;
    job_options.on_file_progress = [&](std::uint64_t done) {
        if (!stopped && done >= 256 * 1024) {
            stopped = true;
            // The relay is ended for good, unlike the single cut in the test before, so the
            // attempt to open a new connection has to fail as well.
            relay->stop();
        }
    };
    run(std::move(job_options));

    EXPECT_TRUE(stopped);
    EXPECT_TRUE(fs::is_empty(dst)) << *tree_of(dst).begin();
    const auto failures = job->failures();
    // There are two failures, in this order: the file that was under way and then the lost
    // connection. small.txt gets no failure of its own, and the summary counts one failed file and
    // tells of the connection separately.
    ASSERT_EQ(failures.size(), 2u) << job->summary();
    EXPECT_EQ(failures[0].entry, remote("big.bin"));
    EXPECT_NE(failures[1].reason.find("The connection was lost and could not be opened again"), std::string::npos)
        << failures[1].reason;
    EXPECT_EQ(job->files_transferred(), 0u);
    // Files are counted as files; the connection is reported once, after them.
    const std::string summary = job->summary();
    EXPECT_TRUE(starts_with(summary, "No files transferred; 1 failed: " + remote("big.bin") + ": ")) << summary;
    EXPECT_NE(summary.find("; the connection was lost and could not be opened again ("), std::string::npos)
        << summary;
    // find() distinguishes capitals, so this looks for the sentence as it stands in the failure
    // list. Within the summary it must appear in lower case, joined to the rest, and not a second
    // time as another failed entry.
    EXPECT_EQ(summary.find("The connection was lost"), std::string::npos) << summary;
    // The connection's password must not find its way into a text that is shown to the user.
    EXPECT_EQ(job->summary().find(password()), std::string::npos);
    output();
}

TEST_P(TransferJob, AWrongPasswordOrMissingDestinationFailsBeforeAnyWork)
{
    write_bytes(local / "src/file.txt", "x");
    auto job_options = options(TransferDirection::upload, {src("file.txt")}, remote_dir);
    // With a wrong password the job can't log in. It has to end with one failure for the whole job
    // and a summary, and not with an error for each source.
    job_options.connection.password = "not-the-password";
    run(job_options);
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_TRUE(starts_with(job->summary(), "No files transferred; 1 failed: "));

    run(options(TransferDirection::upload, {src("file.txt")}, remote("no such folder")));
    ASSERT_EQ(job->failures().size(), 1u);
    // The failure names the missing destination and not the source file, because that is what the
    // user has to correct. The job does not create the folder on its own.
    EXPECT_EQ(job->failures()[0].entry, remote("no such folder"));
    EXPECT_TRUE(fs::is_empty(served_dir));
    output();
}

// An instantiation covers all tests of its suite, also those defined after it, so the TransferJob
// tests below run with both protocols too.
INSTANTIATE_TEST_SUITE_P(Remote, TransferJob, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

TEST_P(TransferJob, ADownloadIntoAFolderSwappedForALinkMidJobWritesNothingThroughIt)
{
    // The job makes dst/tree; while the first file arrives, the folder is moved aside and
    // a link to another folder takes its name. Whatever order the server lists in, no
    // file may land in either folder and each entry left is a failure.
    serve("tree/a.bin", patterned_content(2 * 1024 * 1024));
    serve("tree/b.txt", "b");
    serve("tree/c/e.txt", "e");
    const fs::path other = local.dir("other");
    // A known starting value, owner rights alone, lets the later check notice if the job changed
    // permissions through the link.
    fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
    auto job_options = options(TransferDirection::download, {remote("tree")}, dst.string());
    bool swapped = false;
    job_options.on_file_progress = [&](std::uint64_t done) {
        // Waiting for the first bytes means that the job has already made dst/tree and is writing
        // into it. The flag keeps the swap from being tried twice, as the second rename would move
        // the link.
        if (swapped || done == 0)
            return;
        swapped = true;
        fs::rename(dst / "tree", local / "aside");
        fs::create_directory_symlink(other, dst / "tree");
    };
    run(std::move(job_options));

    ASSERT_TRUE(swapped);
    // The message after << is evaluated when the check fails, thus with an entry in the folder, so
    // begin() is not read from an empty set.
    EXPECT_TRUE(fs::is_empty(other)) << *tree_of(other).begin();
    EXPECT_EQ(fs::status(other).permissions(), fs::perms::owner_all);
    // Folders may remain in the one that was moved aside, but no file, not even the partial one
    // that was being written at the moment of the swap.
    for (const auto& entry : fs::recursive_directory_iterator(local / "aside"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    EXPECT_EQ(job->files_transferred(), 0u);
    ASSERT_EQ(job->failures().size(), 3u) << job->summary();
    for (const auto& failure : job->failures())
        EXPECT_NE(failure.reason.find("moved or replaced"), std::string::npos) << failure.reason;
    output();
}

// A download that fails on the local side names the file where the user sees it, not by
// the open folder handle it is written through.
TEST_P(TransferJob, ALocalWriteFailureNamesTheDestinationFolder)
{
    // A file system with no inode left for a file: the partial file cannot be created.
    SecondFileSystem small(local.path(), "size=1m,nr_inodes=1");
    // Mounting a file system needs rights that a test run may lack. The test is then skipped with
    // the reason and does not count as failed.
    if (!small.mounted())
        GTEST_SKIP() << "needs a small tmpfs (root): " << small.reason();
    serve("file.txt", "content");
    run(options(TransferDirection::download, {remote("file.txt")}, small.path().string()));
    ASSERT_EQ(job->failures().size(), 1u) << job->summary();
    const std::string reason = job->failures()[0].reason;
    // A path below /proc/self/fd is how an open folder can be addressed by its handle. It means
    // nothing to the user and is no longer valid once the job ends, so the message has to name the
    // real folder.
    EXPECT_EQ(reason.find("/proc/self/fd"), std::string::npos) << reason;
    // The expected text ends at the slash after the folder, which leaves the name of the partial
    // file open.
    EXPECT_NE(reason.find("cannot create " + small.path().string() + "/"), std::string::npos) << reason;
    EXPECT_TRUE(fs::is_empty(small.path())) << "nothing is left behind";
    output();
}

// ---- A scripted server that serves a real folder over LIST ------------------------------

// "tree" lists links as links, answers PWD with the folder's real path and shows
// dot-files only for "LIST -a"; "tree-noa" refuses "-a".
class TreeServer : public RemoteTest {
protected:
    // Starts the server for one mode and replaces the one before. The new process is started
    // before the old one is let go, and each has its own port, so a second start() needs a fresh
    // connection() afterwards.
    void start(const std::string& mode)
    {
        server = std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", servers_script("fake_ftp_server.py"), mode, (temp / "commands.log").string(),
            root.string()});
    }
    ConnectionInfo connection() const
    {
        ConnectionInfo info;
        info.host = "127.0.0.1";
        // The port is asked from the server that runs now, so start() has to come first; before it
        // `server` is null.
        info.port = server->port();
        info.username = "tester";
        info.password = "fake-password";
        return info;
    }
    std::shared_ptr<RemoteTransferJob> download(const std::string& source)
    {
        RemoteTransferOptions options;
        options.connection = connection();
        options.direction = TransferDirection::download;
        options.sources = {source};
        options.destination = dst.string();
        // No questions object is given here, so nobody can answer a conflict. Tests that download
        // twice therefore clear the target in between.
        auto job = std::make_shared<RemoteTransferJob>(options, nullptr);
        OutputCapture capture;
        job->run();
        // The captured text is kept in `printed` and not checked here, so that the tests can add
        // it to the message when one of their expectations fails.
        printed = capture.take().out;
        return job;
    }
    bool listed_with(const std::string& command) const
    {
        std::ifstream in(temp / "commands.log");
        // The whole line has to match, so a plain "LIST" or a "LIST -a" with a path after it does
        // not count. If the log can't be opened the loop doesn't run and the answer is false.
        for (std::string line; std::getline(in, line);)
            if (line == command)
                return true;
        return false;
    }

    // The order of the members matters. The two folders are made inside `temp`, which has to exist
    // before them, and as members are destroyed in reverse, `server` goes before the folder it
    // serves is removed.
    TempDir temp;
    fs::path root = temp.dir("root");
    fs::path dst = temp.dir("dst");
    std::unique_ptr<HelperProcess> server;
    std::string printed;
};

TEST_F(TreeServer, LinkLoopsOverListAreWalkedOnceAndNamed)
{
    write_bytes(root / "tree/a/file_a.txt", "a");
    write_bytes(root / "tree/b/file_b.txt", "b");
    // The same loops as in the SFTP and FTP tests, here all in one tree: a folder that links to
    // itself and two folders that link to each other twice.
    fs::create_directory_symlink(".", root / "tree/a/self");
    for (const char* suffix : {"", "2"}) {
        fs::create_directory_symlink("../b", root / (std::string("tree/a/to_b") + suffix));
        fs::create_directory_symlink("../a", root / (std::string("tree/b/to_a") + suffix));
    }
    start("tree");
    const auto job = download("/tree");

    EXPECT_TRUE(job->failures().empty()) << job->summary() << "\n" << printed;
    // Each file arrives once although several paths lead to it, which shows that a folder is
    // recognised under whichever path it is reached.
    EXPECT_EQ(file_names(dst / "tree"), (std::multiset<std::string>{"file_a.txt", "file_b.txt"}));
    const std::string summary = job->summary();
    EXPECT_TRUE(starts_with(summary, "2 files transferred, sizes verified; skipped /tree/")) << summary;
    EXPECT_NE(summary.find("; skipped /tree/a/self: a link back to a folder already copied"), std::string::npos)
        << summary;
    // Known by PWD, not by the link's text: "../a" from /tree/a/to_b reads as /tree/a/a.
    EXPECT_NE(summary.find("; skipped /tree/a/to_b/to_a: a link back to a folder already copied"), std::string::npos)
        << summary;
}

TEST_F(TreeServer, DotFilesAreAskedForAndARefusalIsSaid)
{
    write_bytes(root / "tree/visible.txt", "v");
    write_bytes(root / "tree/.secret", "s");
    write_bytes(root / "tree/.config/settings", "c");

    start("tree");
    auto job = download("/tree");
    // The three files are visible.txt, .secret and the settings file inside .config, so hidden
    // folders have to be entered as well as hidden files listed.
    EXPECT_EQ(job->summary(), "3 files transferred, sizes verified") << printed;
    EXPECT_EQ(tree_of(dst / "tree"), (std::set<std::string>{"visible.txt", ".secret", ".config", ".config/settings"}));
    EXPECT_TRUE(listed_with("LIST -a"));

    // Without this the second download would meet visible.txt from the first one, with nobody to
    // answer the conflict.
    fs::remove_all(dst / "tree");
    start("tree-noa");
    job = download("/tree");
    // With "-a" refused, the job still lists the folder and copies what it can see. The notice
    // belongs to the summary and failures() stays empty, as no entry failed; the user is told that
    // the copy may be incomplete.
    EXPECT_EQ(job->summary(), "1 file transferred, size verified; the server refused \"LIST -a\", so entries whose "
                              "names begin with a dot may have been left out")
        << printed;
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(tree_of(dst / "tree"), std::set<std::string>{"visible.txt"});
}

TEST_F(TreeServer, ADeleteRemovesDotFilesTooOrSaysWhyItCouldNot)
{
    const auto make_tree = [&] {
        write_bytes(root / "tree/visible.txt", "v");
        write_bytes(root / "tree/.secret", "s");
        write_bytes(root / "tree/.config/settings", "c");
    };
    // The job is gone when the lambda returns, so it hands back the failures by value.
    // connection() is called anew on each use, which makes the second call go to the second
    // server.
    const auto remove_tree = [&] {
        RemoteDeleteOptions options;
        options.connection = connection();
        options.entries = {{"/tree", true}};
        RemoteDeleteJob job(options);
        OutputCapture capture;
        job.run();
        printed = capture.take().out;
        return job.failures();
    };

    make_tree();
    start("tree");
    auto failures = remove_tree();
    EXPECT_TRUE(failures.empty()) << failures.front().entry << ": " << failures.front().reason << "\n" << printed;
    EXPECT_FALSE(fs::exists(root / "tree"));

    // The first delete removed the whole tree, so it is built again for the server that refuses
    // "-a".
    make_tree();
    start("tree-noa");
    failures = remove_tree();
    ASSERT_EQ(failures.size(), 1u) << printed;
    // The hidden entries were not listed, so the job can't name them. What fails is the removal of
    // the folder, which is not empty, and the reason adds the refusal to explain why a folder that
    // looked empty would not go.
    EXPECT_EQ(failures[0].entry, "/tree");
    EXPECT_NE(failures[0].reason.find("(the server refused \"LIST -a\", so entries whose names begin with a dot were "
                                      "not listed)"),
              std::string::npos)
        << failures[0].reason;
    // visible.txt was listed and is gone, while the dot entries are untouched. A delete that can't
    // finish still leaves its partial effect, which is why the reason matters.
    EXPECT_EQ(tree_of(root / "tree"), (std::set<std::string>{".secret", ".config", ".config/settings"}));
}

} // namespace
