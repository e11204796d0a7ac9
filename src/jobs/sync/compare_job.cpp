/*
 * Compares two folders in stages on one job thread plus a helper thread. Both sides are first read
 * into snapshots; then the right side's clock offset is measured or inferred, the saved state is
 * loaded, and everything goes to plan_sync, which can call back into same_content for each file
 * whose bytes must be compared. The order matters: the offset is needed by the plan, and the
 * connections must stay open until planning ends because digests and downloads run over them.
 * Results and explanatory notes gather in result_.
 */
#include "jobs/sync/compare_job.h"

#include "core/connection/remote_connection.h"
#include "core/platform/platform.h"
#include "core/platform/random_name.h"
#include "core/platform/unique_fd.h"
#include "jobs/hashing.h"
#include "jobs/remote_walk.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace qvl::sync {

namespace {

// Exact, case-sensitive match. same_content uses an empty answer to pass over algorithms a server
// offers but this side can't compute.
std::optional<jobs::HashAlgorithm> algorithm_named(const std::string& name)
{
    if (name == "SHA-256")
        return jobs::HashAlgorithm::sha256;
    if (name == "SHA-1")
        return jobs::HashAlgorithm::sha1;
    if (name == "MD5")
        return jobs::HashAlgorithm::md5;
    return std::nullopt;
}

// A local file made for the job's own use and removed with the object.
class ScratchFile {
public:
    // mkstemp creates the file and overwrites the X's in the pattern with the name it chose, so
    // the pattern is the real path afterwards. The descriptor is closed at once because digest_of
    // reopens the file by path. If creation fails, path_ stays empty and the destructor has
    // nothing to remove.
    ScratchFile()
    {
        std::string pattern = platform::join_path(std::filesystem::temp_directory_path().string(), "qvl-sync-XXXXXX");
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = pattern;
        }
    }
    ~ScratchFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // A copy would hold the same path, and the first of the two to be destroyed would delete the
    // file under the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The texts compared here are the ones snapshot_remote ("minutes") and snapshot_local ("2
// seconds") set; a change there has to be made here too. An empty phrase means the side needs no
// mention.
std::string precision_phrase(const FolderSnapshot& snapshot, const char* side)
{
    if (snapshot.precision_text == "minutes")
        return std::string("the ") + side + " side lists times to the minute";
    if (snapshot.precision_text == "2 seconds")
        return std::string("the ") + side + " side keeps even seconds";
    return {};
}

} // namespace

// The sign is written once and the parts come from the magnitude: -5400 gives "-", then 5400 /
// 3600 = 1 h, then 1800 / 60 = 30 min, so "-1 h 30 min". Whole hours leave the minutes out, and
// zero gives "+0 min". Leftover seconds are dropped.
std::string offset_text(std::int64_t seconds)
{
    const std::int64_t magnitude = std::llabs(seconds);
    std::string text = seconds < 0 ? "-" : "+";
    if (magnitude >= 3600)
        text += std::to_string(magnitude / 3600) + " h";
    if (magnitude % 3600 != 0 || magnitude == 0) {
        // Appended piece by piece: GCC 12 warns falsely about a literal plus a string here.
        if (magnitude >= 3600)
            text += ' ';
        text += std::to_string((magnitude % 3600) / 60);
        text += " min";
    }
    return text;
}

CompareJob::CompareJob(CompareRequest request) : request_(std::move(request))
{
    // A count of 0 or less still gives one connection. A side without a server gets none, and the
    // empty list is how the other methods recognise a local folder: with 4 connections and only
    // the left on a server, the lists hold 4 and 0.
    const int connections = std::max(1, request_.connections_per_server);
    for (int i = 0; i < connections; ++i) {
        if (request_.left.server)
            left_remotes_.push_back(jobs::job_connection(*request_.left.server, {}, {}, false));
        if (request_.right.server)
            right_remotes_.push_back(jobs::job_connection(*request_.right.server, {}, {}, false));
    }
}

// Defined here because the header only forward-declares RemoteConnection, and destroying a
// unique_ptr needs the complete type.
CompareJob::~CompareJob() = default;

void CompareJob::stop() noexcept
{
    // The flag goes up before the connections are cut, so that a worker whose call fails because
    // of the abort already finds the job cancelled. The lists are filled in the constructor and
    // not changed later, so another thread can walk them.
    cancel();
    const std::lock_guard lock(stop_mutex_);
    for (const auto* remotes : {&left_remotes_, &right_remotes_})
        for (const auto& remote : *remotes)
            remote->abort();
}

FolderSnapshot CompareJob::read_side(const SyncSide& side, std::vector<std::unique_ptr<RemoteConnection>>& remotes)
{
    set_current_file(side.location);
    if (remotes.empty())
        return snapshot_local(side.folder, request_.walk, cancel_flag());
    // Only the first connection is opened here; snapshot_remote opens the others itself. A failed
    // open becomes a problem with an empty path, which execute() takes as a failure of the whole
    // side.
    if (auto opened = remotes.front()->open(); !opened) {
        FolderSnapshot failed;
        failed.problems.push_back({"", opened.error().description});
        return failed;
    }
    std::vector<RemoteConnection*> connections;
    for (const auto& remote : remotes)
        connections.push_back(remote.get());
    // One folder alone is read over the first connection only.
    if (!request_.walk.subfolders)
        connections.resize(1);
    return snapshot_remote(connections, side.folder, request_.walk, cancel_flag());
}

void CompareJob::execute()
{
    // Both sides are read at once: a server's listings wait on the network, a local
    // walk on the disk.
    std::exception_ptr left_failure;
    // The two threads write to separate members of result_, so no lock is needed before the join.
    // An exception leaving a thread's function would end the program, so the left side's is kept
    // and rethrown after the join.
    std::thread left_reader([&] {
        try {
            result_.left = read_side(request_.left, left_remotes_);
        } catch (...) {
            left_failure = std::current_exception();
        }
    });
    try {
        result_.right = read_side(request_.right, right_remotes_);
    } catch (...) {
        // Destroying a thread that is still joinable terminates the program, so the left reader
        // must finish before the exception leaves.
        left_reader.join();
        throw;
    }
    left_reader.join();
    if (left_failure)
        std::rethrow_exception(left_failure);
    // Runs on each return below, the early ones included, and after plan_sync, whose content
    // checks still use the connections.
    struct DisconnectBoth {
        CompareJob& job;
        ~DisconnectBoth()
        {
            for (const auto* remotes : {&job.left_remotes_, &job.right_remotes_})
                for (const auto& remote : *remotes)
                    remote->disconnect();
        }
    } disconnect_at_end{*this};
    if (cancel_requested())
        return;
    // An empty path stands for the root itself. A side that could not be read at all would look
    // like an empty folder to the plan, so the job ends here; problems deeper in the tree stay in
    // the snapshot and don't stop it.
    for (const auto* side : {&result_.left, &result_.right})
        for (const SnapshotProblem& problem : side->problems)
            if (problem.path.empty())
                add_failure(side == &result_.left ? request_.left.location : request_.right.location, problem.reason);
    if (!failures().empty())
        return;

    std::string precision;
    for (const auto& phrase : {precision_phrase(result_.left, "left"), precision_phrase(result_.right, "right")})
        if (!phrase.empty())
            precision += (precision.empty() ? "" : "; ") + phrase;
    if (request_.options.criterion != SyncCriterion::size)
        result_.notes.push_back(precision.empty() ? "Times compared to the second."
                                                  : "Times compared at the coarser precision: " + precision + ".");
    find_clock_offset();
    if (!request_.state_file.empty())
        result_.last = load_sync_state(request_.state_file);
    // A copy takes the offset, so request() keeps returning what the caller asked for.
    SyncOptions options = request_.options;
    options.clock_offset = result_.clock_offset;
    // Left empty unless contents are the criterion, so files are read or hashed only in that case.
    ContentCheck content;
    if (options.criterion == SyncCriterion::content)
        content = [this](const std::string& path, std::string& why) { return same_content(path, why); };
    result_.plan = plan_sync(result_.left, result_.right, options, result_.last, content);
    // Read after plan_sync because same_content fills the note while the plan is made.
    if (!content_note_.empty())
        result_.notes.push_back(content_note_);
}

// Tries the probe first, where it was allowed, and falls back to the times of matching files when
// a probe fails. Two local folders share one clock, so their offset stays 0.
void CompareJob::find_clock_offset()
{
    if (!left_remote() && !right_remote())
        return;
    if (request_.probe_clock) {
        std::int64_t offset = 0;
        bool measured = true;
        for (const bool right : {false, true}) {
            RemoteConnection* remote = right ? right_remote() : left_remote();
            if (!remote)
                continue;
            const auto server = probe_clock(*remote, right ? request_.right.folder : request_.left.folder);
            if (!server) {
                measured = false;
                break;
            }
            // The offset is right minus left, so the left server's value is subtracted. With a
            // left server 3600 s ahead of us and a right one 7200 s ahead, the sum is -3600 + 7200
            // = 3600. If either probe fails the partial sum is dropped, since it would describe
            // only one side.
            offset += right ? *server : -*server;
        }
        if (measured) {
            result_.clock_offset = offset;
            result_.notes.push_back(offset == 0 ? "The server's clock agrees with ours (measured with a probe file)."
                                                : "The right side's times are " + offset_text(offset) +
                                                      " off ours (measured with a probe file) and are read so.");
            return;
        }
    }
    if (const auto offset = offset_from_pairs(result_.left, result_.right)) {
        result_.clock_offset = *offset;
        result_.notes.push_back("The right side's times are " + offset_text(*offset) +
                                " off ours (as most files of equal size show) and are read so.");
    }
}

std::optional<std::int64_t> CompareJob::probe_clock(RemoteConnection& remote, const std::string& folder)
{
    // The random suffix keeps the probe from meeting an existing name. The probe is a folder,
    // created, looked up in its parent's listing and removed again before the listing is examined,
    // so that it also goes when listing failed.
    const std::string name = ".qvl-clock-probe-" + random_name_suffix();
    const std::string path = joined_path(folder, name);
    // Taken before the probe is made. The seconds spent on the network then count as skew, which
    // the rounding to quarter-hours in offset_from_probe absorbs.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    if (!remote.make_directory(path)) {
        result_.notes.push_back("The probe could not be written to the server; the clock was not measured.");
        return std::nullopt;
    }
    auto listed = remote.list(folder);
    (void)remote.remove_directory(path);
    if (!listed)
        return std::nullopt;
    for (const FileInfo& entry : listed.value())
        if (entry.name == name)
            if (const auto server_time = listing_instant(entry.modified))
                return offset_from_probe(*server_time, before);
    result_.notes.push_back("The server gave the probe no time; the clock was not measured.");
    return std::nullopt;
}

// Gives the hex digest of one file, or nothing with the reason in why. A remote file's digest is
// asked of the server when it offers the algorithm; if that brings none, the file is downloaded to
// a scratch copy and hashed here like a local one. The copy lives until the method returns, so it
// outlasts the hashing.
std::optional<std::string> CompareJob::digest_of(const SyncSide& side, RemoteConnection* remote,
                                                 const std::string& path, const std::string& algorithm,
                                                 std::string& why)
{
    const std::string full = joined_path(side.folder, path);
    const auto local_algorithm = algorithm_named(algorithm).value_or(jobs::HashAlgorithm::sha256);
    std::string local_file = full;
    ScratchFile copy;
    if (remote) {
        if (std::find(remote->digest_algorithms().begin(), remote->digest_algorithms().end(), algorithm) !=
            remote->digest_algorithms().end()) {
            auto digest = remote->digest(full, algorithm, std::nullopt);
            if (digest && digest.value())
                return digest.value()->hex;
        }
        // No digest from the server: the file is read and hashed here.
        platform::UniqueFd fd(::open(copy.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        // The callback answers false once the job is cancelled, so a long download need not run to
        // its end.
        auto read = remote->download_from(full, fd.get(), 0, [this](std::uint64_t) { return !cancel_requested(); });
        if (!read) {
            why = "could not be read: " + read.error().description;
            return std::nullopt;
        }
        local_file = copy.path();
    }
    jobs::Hasher hasher(local_algorithm);
    std::string error;
    auto digest = hasher.hash_file(local_file, &cancel_flag(), {}, error);
    // No digest and no error text is read as a cancelled hash.
    if (!digest)
        why = error.empty() ? "cancelled" : "could not be read: " + error;
    return digest;
}

std::optional<bool> CompareJob::same_content(const std::string& path, std::string& why)
{
    // A server's own digest saves reading its file: the other side is hashed the same way.
    std::string algorithm = "SHA-256";
    bool server_digest = false;
    // The first server with a non-empty list decides, by its first algorithm known here; if it has
    // none, SHA-256 stays. Both sides must use one algorithm, or equal files would give different
    // digests.
    for (RemoteConnection* remote : {left_remote(), right_remote()}) {
        if (remote && !remote->digest_algorithms().empty()) {
            for (const std::string& offered : remote->digest_algorithms())
                if (algorithm_named(offered)) {
                    algorithm = offered;
                    server_digest = true;
                    break;
                }
            break;
        }
    }
    set_current_file(path);
    // An empty result means "could not be compared", which is different from false. The right side
    // isn't read when the left has already failed.
    const auto left = digest_of(request_.left, left_remote(), path, algorithm, why);
    if (!left)
        return std::nullopt;
    const auto right = digest_of(request_.right, right_remote(), path, algorithm, why);
    if (!right)
        return std::nullopt;
    // Written at the first pair compared on both sides and kept for the rest of the run.
    if (content_note_.empty())
        content_note_ = server_digest ? "Contents compared by the server's " + algorithm + "."
                                      : "Contents compared by reading both files (" + algorithm + ").";
    return *left == *right;
}

} // namespace qvl::sync
