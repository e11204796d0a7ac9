// Synchronizing a local tree with a folder on a real server, as the dialog does it: the
// comparison job reads both sides over its own connection, the plan's copies go through
// the transfer queue's remote worker, the rest through the sync run job, and the state
// the run leaves keeps the next comparison from seeing changes that are only a LIST
// listing's minutes, a server's clock or a change of daylight-saving time.

#include "remote_transfer_support.h"
#include "sync_plan_lines.h"

#include "jobs/queue/remote_transfer_worker.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/sync/compare_job.h"
#include "jobs/sync/sync_run_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>
#include <utime.h>

using namespace qvl::sync;
using qvl::queue::QueueItem;
using qvl::queue::QueueState;
using qvl::queue::TransferDirection;

namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t server_ahead = 5 * hour;

void set_time(const fs::path& path, std::int64_t seconds)
{
    const utimbuf times{static_cast<std::time_t>(seconds), static_cast<std::time_t>(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// Every entry below `root` with its content ("/" for a folder).
std::map<std::string, std::string> tree_contents(const fs::path& root)
{
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        contents[relative] = it->is_directory() ? "/" : read_bytes(it->path());
    }
    return contents;
}

// When file number `file` of a tree was last edited: ten seconds past a whole minute,
// days ago, and spread so that no two files differ by the same quarter-hours.
std::int64_t edited_long_ago(int file)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t noon_ten_days_ago = (now / 86400 - 10) * 86400 + 12 * hour;
    return noon_ten_days_ago - file * (26 * hour + 17 * 60) + 10;
}

// How the test's own FTP server behaves; the SFTP tests use the fixture's sshd as it is.
struct FtpServerKind {
    bool list_only = true;      // LIST alone: times to the minute
    bool mfmt = true;           // keeps the time an upload gives it
    std::int64_t clock_offset = 0;
};

class SyncRemoteTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Nothing here waits for a time-out; on a loaded machine the servers may be slow.
        qvl::remote_timeouts().connect = std::chrono::seconds(60);
        qvl::remote_timeouts().idle = std::chrono::seconds(60);
        tree = local / "tree";
        fs::create_directories(tree);
        if (sftp()) {
            server = info();
            trust_sftp_server_for_jobs();
        }
    }

    void TearDown() override
    {
        if (HasFailure() && own_server)
            std::printf("The test's FTP server logged:\n%s\n", read_bytes(local / "own-server.log").c_str());
        own_server.reset();
        TransferFixture::TearDown();
    }

    // The comparison and sync run jobs open their connections without a known-hosts file
    // of their own: they read $HOME/.ssh/known_hosts. Every test of this executable writes
    // the same line there (they run in parallel with one HOME), aside and renamed over.
    void trust_sftp_server_for_jobs() const
    {
        const fs::path ssh_dir = fs::path(std::getenv("HOME")) / ".ssh";
        fs::create_directories(ssh_dir);
        const fs::path aside = ssh_dir / ("known_hosts." + std::to_string(::getpid()));
        std::ofstream(aside) << "[127.0.0.1]:" << env()["SFTP_PORT"] << ' ' << key_text(env()["SFTP_HOST_KEY"])
                             << '\n';
        fs::rename(aside, ssh_dir / "known_hosts");
    }

    // For FTP, an FTP server of the test's own on the fixture's folder (so remote_dir is
    // where it is), of the kind given; on `port` when it comes back after a stop.
    void use_ftp_server(const FtpServerKind& kind, int port = 0)
    {
        if (sftp())
            return;
        own_server.reset();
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
                                           "--raw-names",
                                           "--clock-offset",
                                           std::to_string(kind.clock_offset),
                                           "--log",
                                           (local / "own-server.log").string()};
        if (kind.list_only)
            arguments.push_back("--list-only");
        if (!kind.mfmt)
            arguments.push_back("--no-mfmt");
        own_server = std::make_unique<HelperProcess>(arguments);
        server = info(own_server->port());
    }
    // The server stopped and started again on its port, with another clock.
    void restart_ftp_server(const FtpServerKind& kind)
    {
        const int port = own_server->port();
        own_server->stop();
        use_ftp_server(kind, port);
    }

    // The pair as the panels name it; the state file is found by these.
    std::string left_location() const { return tree.string(); }
    std::string right_location() const
    {
        return GetParam().type + "://" + *server.username + "@127.0.0.1" + remote_dir;
    }
    fs::path state_file() const { return sync_state_path(local / "sync-state", left_location(), right_location()); }

    CompareRequest request() const
    {
        CompareRequest request;
        request.left = {tree.string(), std::nullopt, left_location()};
        request.right = {remote_dir, server, right_location()};
        request.options = options;
        request.probe_clock = probe_clock;
        request.state_file = state_file();
        return request;
    }

    CompareResult compare()
    {
        CompareJob job(request());
        job.run();
        for (const auto& failure : job.failures())
            ADD_FAILURE() << "comparison: " << failure.entry << ": " << failure.reason;
        return job.result();
    }

    // The ticked actions carried out as the dialog hands them on: copies between the
    // local folder and the server to the transfer queue (replacing what the plan
    // listed), the rest to the sync run job; then the state is kept. Returns the result
    // of the comparison it ran.
    CompareResult sync()
    {
        const CompareResult result = compare();
        std::vector<QueueItem> transfers;
        std::vector<SyncAction> others;
        const SyncSide left{tree.string(), std::nullopt, left_location()};
        const SyncSide right{remote_dir, server, right_location()};
        for (const SyncAction& action : result.plan.actions) {
            if (!action.checked)
                continue;
            if (!needs_queue(action, left, right)) {
                others.push_back(action);
                continue;
            }
            QueueItem item;
            item.connection = "sync test server";
            const bool upload = action.kind == SyncActionKind::copy_right;
            item.direction = upload ? TransferDirection::upload : TransferDirection::download;
            const std::string local_path = joined_path(tree.string(), action.path);
            const std::string remote_path = joined_path(remote_dir, action.path);
            item.source = upload ? local_path : remote_path;
            item.destination = upload ? remote_path : local_path;
            item.directory = action.is_dir;
            item.replace = true;
            transfers.push_back(item);
        }
        run_queue(transfers);
        if (!others.empty()) {
            SyncRunJob run(left, right, others);
            run.run();
            for (const auto& failure : run.failures())
                ADD_FAILURE() << "sync run: " << failure.entry << ": " << failure.reason;
        }
        EXPECT_TRUE(save_sync_state(state_file(), left_location(), right_location(),
                                    state_after(result.left, result.right, result.plan, result.last)));
        return result;
    }

    void run_queue(const std::vector<QueueItem>& items)
    {
        if (items.empty())
            return;
        qvl::queue::TransferQueueStore store((local / ("queue-" + std::to_string(++queues) + ".sqlite")).string());
        const auto factory = [this](const std::string&, qvl::queue::WorkerFailure& failure) {
            qvl::queue::RemoteWorkerSettings settings;
            settings.connection = server;
            settings.host_key_question = [](const PeerIdentity&) { return true; };
            settings.known_hosts_file = known_hosts();
            return qvl::queue::open_remote_worker(settings, failure);
        };
        qvl::queue::TransferQueue queue(store, factory, 2);
        queue.enqueue(items);
        ASSERT_TRUE(poll_until([&] { return queue.active_count() == 0; }, std::chrono::seconds(120)))
            << "the queue did not finish";
        for (const QueueItem& item : queue.items()) {
            EXPECT_TRUE(item.state == QueueState::done || item.state == QueueState::verified)
                << item.destination << ": " << item.reason;
        }
    }

    // The tree of the tests: files in nested folders, edited long ago, and an empty folder.
    void make_tree()
    {
        const std::vector<std::pair<std::string, std::string>> files{
            {"index.html", "<html>home</html>"},
            {"css/site.css", "body { margin: 0 }"},
            {"img/logo.png", patterned_content(5000)},
            {"img/icons/home.svg", "<svg/>"},
            {"docs/readme.txt", "read me"},
            {"docs/notes.txt", "notes"},
        };
        int number = 0;
        for (const auto& [path, content] : files) {
            write_bytes(tree / path, content);
            set_time(tree / path, edited_long_ago(number++));
        }
        fs::create_directories(tree / "empty");
    }
    // Three files edited now: two grow, and the third keeps its size unless `all_grow`.
    void edit_three_files(bool all_grow = false)
    {
        write_bytes(tree / "index.html", "<html>home, edited</html>");
        std::string logo = patterned_content(5000);
        std::reverse(logo.begin(), logo.end());
        write_bytes(tree / "img/logo.png", all_grow ? logo + "more" : logo);
        write_bytes(tree / "docs/readme.txt", "read me first");
    }
    // A fresh start of the pair: no tree, no state, an empty folder on the server.
    void start_afresh()
    {
        fs::remove_all(tree);
        fs::remove_all(local / "sync-state");
        std::vector<fs::path> served_entries;
        for (const auto& entry : fs::directory_iterator(served_dir))
            served_entries.push_back(entry.path());
        for (const fs::path& entry : served_entries)
            fs::remove_all(entry);
    }
    const Lines three_uploads{"copy → docs/readme.txt *", "copy → img/logo.png *", "copy → index.html *"};

    // A comparison of a pair that is in step: no action of any kind.
    CompareResult expect_nothing_to_do(const char* when)
    {
        CompareResult result = compare();
        EXPECT_EQ(result.plan.changes(), 0u) << when;
        EXPECT_EQ(summary(result.plan), Lines{}) << when;
        return result;
    }

    fs::path tree;
    ConnectionInfo server;
    std::unique_ptr<HelperProcess> own_server;
    SyncOptions options;
    bool probe_clock = false;
    int queues = 0;
};

// Tests of what only the test's own FTP server does: a clock that is off, and LIST lines
// that give old files' dates alone.
class SyncOwnFtpServerTest : public SyncRemoteTest {
protected:
    void TearDown() override
    {
        set_time_zone(saved_zone);
        SyncRemoteTest::TearDown();
    }
    // Every local time of this process (the jobs' included) in `zone`; nothing: unset.
    static void set_time_zone(const std::optional<std::string>& zone)
    {
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    const std::optional<std::string> saved_zone =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

std::string sync_protocol_name(const testing::TestParamInfo<Protocol>& info)
{
    return info.param.type == "ftp" ? "FtpListOnly" : "Sftp";
}

} // namespace

// ---- A tree uploaded, and kept in step ----------------------------------------------------

// Left to right into an empty folder: every file and folder is planned and arrives; the
// next comparison has nothing to do, although a LIST server gives only minutes; three
// edits (one that keeps the size) are exactly three uploads, and then nothing again.
TEST_P(SyncRemoteTest, AnUploadedTreeIsInStepAndOnlyEditsAreUploadedAgain)
{
    use_ftp_server({});
    make_tree();

    const CompareResult first = sync();
    EXPECT_EQ(summary(first.plan),
              (Lines{"copy → css *", "copy → css/site.css *", "copy → docs *", "copy → docs/notes.txt *",
                     "copy → docs/readme.txt *", "copy → empty *", "copy → img *", "copy → img/icons *",
                     "copy → img/icons/home.svg *", "copy → img/logo.png *", "copy → index.html *"}));
    EXPECT_EQ(tree_contents(served_dir), tree_contents(tree)) << "the server holds the tree, and nothing else";
    const CompareResult second = expect_nothing_to_do("after the first run");
    EXPECT_EQ(second.right.precision_text, sftp() ? "seconds" : "minutes");
    if (!sftp()) {
        EXPECT_NE(std::find(second.notes.begin(), second.notes.end(),
                            "Times compared at the coarser precision: the right side lists times to the minute."),
                  second.notes.end())
            << testing::PrintToString(second.notes);
    }

    edit_three_files();
    EXPECT_EQ(summary(sync().plan), three_uploads);
    EXPECT_EQ(tree_contents(served_dir), tree_contents(tree));
    expect_nothing_to_do("after the edits were uploaded");
}

// A file renamed here in case only, with "delete extras" on: both names are conflicts,
// nothing is deleted on the server, and the next run says the same again.
TEST_P(SyncRemoteTest, ACaseOnlyRenameDeletesNothingOnTheServer)
{
    use_ftp_server({});
    write_bytes(tree / "docs/Report.txt", "q3 figures");
    options.delete_extras = true;
    sync();
    ASSERT_EQ(read_bytes(served("docs/Report.txt")), "q3 figures");

    fs::rename(tree / "docs/Report.txt", tree / "docs/report.txt");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " after the rename");
        const SyncPlan plan = sync().plan;
        EXPECT_EQ(summary(plan), (Lines{"conflict docs/Report.txt", "conflict docs/report.txt"}));
        EXPECT_EQ(plan.changes(), 0u);
        EXPECT_EQ(tree_contents(served_dir), (std::map<std::string, std::string>{
                                                 {"docs", "/"}, {"docs/Report.txt", "q3 figures"}}));
    }
}

// An edit that keeps the size and falls within the minute the LIST line shows for the
// uploaded file: the state says the server's copy has not changed since the last run
// and this side's has, so it is uploaded (the times alone cannot tell the two apart).
TEST_P(SyncRemoteTest, AnEditWithinTheListedMinuteIsUploaded)
{
    use_ftp_server({});
    const std::int64_t saved = edited_long_ago(0); // ten seconds past a whole minute
    write_bytes(tree / "page.html", "version 1");
    set_time(tree / "page.html", saved);
    sync();
    write_bytes(tree / "page.html", "version 2");
    set_time(tree / "page.html", saved + 30);
    EXPECT_EQ(summary(sync().plan), (Lines{"copy → page.html *"}));
    EXPECT_EQ(read_bytes(served("page.html")), "version 2");
}

// ---- Bad input ------------------------------------------------------------------------------

// A server folder that is not there fails the comparison, named by its side, and plans
// nothing (a plan against an empty side would copy everything, or delete it).
TEST_P(SyncRemoteTest, AServerFolderThatIsNotThereFailsTheComparison)
{
    use_ftp_server({});
    make_tree();
    options.delete_extras = true;
    CompareRequest missing = request();
    missing.right.folder = remote_dir + "/not-there";
    missing.right.location = right_location() + "/not-there";
    CompareJob job(missing);
    job.run();
    ASSERT_EQ(job.failures().size(), 1u);
    EXPECT_EQ(job.failures().front().entry, missing.right.location);
    EXPECT_FALSE(job.failures().front().reason.empty());
    EXPECT_EQ(summary(job.result().plan), Lines{});
}

// Names that are not UTF-8 (a file, and a folder with a file in it) reach the server as
// the same bytes, and the state keeps them: the next run plans nothing for them.
TEST_P(SyncRemoteTest, NamesThatAreNotUtf8AreUploadedOnceAndKept)
{
    // Without MFMT the server's times are its own, so the second run relies on the state.
    use_ftp_server({.list_only = true, .mfmt = false});
    const std::string latin1_file = "caf\xe9.txt";
    const std::string latin1_folder = "r\xe9sum\xe9s";
    write_bytes(tree / latin1_file, "latin-1 name");
    write_bytes(tree / latin1_folder / "cv.txt", "cv");
    set_time(tree / latin1_file, edited_long_ago(0));
    set_time(tree / latin1_folder / "cv.txt", edited_long_ago(1));

    EXPECT_EQ(summary(sync().plan), (Lines{"copy → " + latin1_file + " *", "copy → " + latin1_folder + " *",
                                           "copy → " + latin1_folder + "/cv.txt *"}));
    EXPECT_EQ(read_bytes(served(latin1_file)), "latin-1 name");
    EXPECT_EQ(read_bytes(served(latin1_folder + "/cv.txt")), "cv");
    expect_nothing_to_do("after the first run");
}

// ---- The server's clock and its LIST lines ----------------------------------------------

// A server whose clock runs five hours ahead, with MFMT (an upload keeps its time) and
// without (a file gets the time the server wrote it at), its clock measured with a
// probe file or not: the first run uploads the tree, the second has nothing to do, three
// edits are three ticked uploads, and then nothing again. The probe measures the five
// hours, says so, and leaves nothing behind.
TEST_P(SyncOwnFtpServerTest, AServerClockAheadPlansNothingSpurious)
{
    for (const bool mfmt : {true, false}) {
        for (const bool probe : {true, false}) {
            SCOPED_TRACE(std::string(mfmt ? "MFMT" : "no MFMT") + (probe ? ", clock probed" : ", clock not probed"));
            use_ftp_server({.list_only = true, .mfmt = mfmt, .clock_offset = server_ahead});
            probe_clock = probe;
            start_afresh();
            make_tree();

            const CompareResult first = sync();
            EXPECT_EQ(first.plan.changes(), 11u);
            if (probe) {
                EXPECT_EQ(first.clock_offset, server_ahead);
                EXPECT_NE(std::find_if(first.notes.begin(), first.notes.end(),
                                       [](const std::string& note) {
                                           return note.find("+5 h") != std::string::npos
                                               && note.find("probe") != std::string::npos;
                                       }),
                          first.notes.end())
                    << testing::PrintToString(first.notes);
            } else {
                EXPECT_EQ(first.clock_offset, 0);
            }
            EXPECT_EQ(tree_contents(served_dir), tree_contents(tree)) << "the probe file is gone";
            expect_nothing_to_do("after the first run");

            // Edits that change the size: one that keeps it is a matter of the listed
            // minute, which AnEditWithinTheListedMinuteIsUploaded pins down.
            edit_three_files(true);
            EXPECT_EQ(summary(sync().plan), three_uploads);
            expect_nothing_to_do("after the edits were uploaded");
        }
    }
}

// Between two runs the server's clock moves by an hour (its zone went into or out of
// summer time): the comparison after that still has nothing to do.
TEST_P(SyncOwnFtpServerTest, ADaylightSavingChangeBetweenRunsPlansNothing)
{
    for (const std::int64_t moved : {hour, -hour}) {
        SCOPED_TRACE("the clock moved by " + std::to_string(moved / hour) + " h");
        // Without MFMT: the listed times are the server's own, and the state holds them.
        FtpServerKind kind{.list_only = true, .mfmt = false, .clock_offset = server_ahead};
        use_ftp_server(kind);
        start_afresh();
        make_tree();
        sync();
        // The second run plans nothing, and its state holds the times the server listed.
        EXPECT_EQ(sync().plan.changes(), 0u);

        kind.clock_offset += moved;
        restart_ftp_server(kind);
        expect_nothing_to_do("after the change of summer time");
    }
}

// Files last edited more than six months ago, which a LIST line shows by their date
// alone: a comparison without a state (a pair in step from before) sees them the same,
// whatever this machine's time zone (POSIX zones, which need no zone files).
TEST_P(SyncOwnFtpServerTest, OldFilesListedByTheirDateAloneAreTheSame)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t day_long_ago = (now / 86400 - 400) * 86400;
    for (const char* zone : {"UTC0", "EAST-3", "WEST+5"}) {
        SCOPED_TRACE(zone);
        set_time_zone(zone);
        use_ftp_server({});
        start_afresh();
        // Early and late in their UTC day, so that in either zone one of them falls on
        // another local day than its UTC one.
        write_bytes(tree / "early.txt", "early");
        write_bytes(tree / "late/late.txt", "late");
        set_time(tree / "early.txt", day_long_ago + 3 * hour + 10);
        set_time(tree / "late/late.txt", day_long_ago - 100 * 86400 + 22 * hour + 10);
        sync();
        fs::remove_all(local / "sync-state");
        const CompareResult again = expect_nothing_to_do("without a state");
        for (const SnapshotEntry& entry : again.right.entries) {
            if (!entry.is_dir) {
                EXPECT_EQ(entry.precision, 86400) << entry.path;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRemoteTest, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}),
                         sync_protocol_name);
INSTANTIATE_TEST_SUITE_P(Servers, SyncOwnFtpServerTest, testing::Values(Protocol{"ftp"}), sync_protocol_name);
