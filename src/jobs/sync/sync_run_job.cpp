/*
 * Carries out the actions of a sync plan one after another: deletes on either side, copies between
 * two local folders, and copies between two servers by way of a local scratch file. execute()
 * hands each action to run_action and turns a StepFailure into a note for that path, so one failed
 * step does not end the run. connection() opens a server's connection on first use, and
 * stop_mutex_ guards the pointers it shares with stop(). The actions have to come in the plan's
 * order, since a folder is made before its contents and deleted after them.
 */
#include "jobs/sync/sync_run_job.h"

#include "core/connection/remote_connection.h"
#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "core/platform/unique_fd.h"
#include "jobs/remote_walk.h"

#include <stdexcept>

#include <unistd.h>

namespace qvl::sync {

namespace {

bool is_copy(SyncActionKind kind)
{
    return kind == SyncActionKind::copy_left || kind == SyncActionKind::copy_right;
}

// A failed step of one action: the job notes it and goes on with the next.
struct StepFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Both overloads turn a failed result into a StepFailure, so the steps below read as a plain
// sequence that ends at the first error.
void check(std::error_code error, const std::string& what)
{
    if (error)
        throw StepFailure(what + ": " + error.message());
}

template <typename T>
void check(const RemoteResult<T>& result)
{
    if (!result)
        throw StepFailure(result.error().description);
}

} // namespace

// True for a copy with a server on exactly one side. run_action refuses such a copy, so it has to
// be taken out beforehand; deletes never need the queue.
bool needs_queue(const SyncAction& action, const SyncSide& left, const SyncSide& right)
{
    return is_copy(action.kind) && left.server.has_value() != right.server.has_value();
}

SyncRunJob::SyncRunJob(SyncSide left, SyncSide right, std::vector<SyncAction> actions)
    : left_(std::move(left)), right_(std::move(right)), actions_(std::move(actions))
{
}

SyncRunJob::~SyncRunJob() = default;

// The flag is set before the connections are aborted, so that when the aborted step fails,
// execute() sees the request and starts no further action.
void SyncRunJob::stop() noexcept
{
    cancel();
    const std::lock_guard lock(stop_mutex_);
    for (RemoteConnection* remote : {left_remote_.get(), right_remote_.get()})
        if (remote)
            remote->abort();
}

// Gives null for a local side; callers dereference the result only where the side has a server.
RemoteConnection* SyncRunJob::connection(bool right)
{
    const SyncSide& side = right ? right_ : left_;
    if (!side.server)
        return nullptr;
    auto& remote = right ? right_remote_ : left_remote_;
    if (!remote) {
        auto opened = jobs::job_connection(*side.server, {}, {}, true);
        {
            // The pointer is stored under the lock and before open(), so stop() can also abort a
            // connection that is still being opened.
            const std::lock_guard lock(stop_mutex_);
            remote = std::move(opened);
        }
        check(remote->open());
    }
    return remote.get();
}

void SyncRunJob::execute()
{
    // Everything is added up before the first action, so progress has a fixed end.
    for (const SyncAction& action : actions_)
        add_totals(1, action.size);
    set_totals_known();
    for (const SyncAction& action : actions_) {
        if (cancel_requested())
            break;
        set_current_file(action.path);
        try {
            run_action(action);
            // Reached only if nothing was thrown, so done_ leaves out failed actions and those
            // never started after a cancel.
            done_.push_back(action);
        } catch (const StepFailure& failure) {
            add_failure(action.path, failure.what());
        }
        // Failed actions count as well, or the progress would stop short: of 100 and 50 bytes with
        // the first one failing, it still reaches 150.
        add_files_done(1);
        add_bytes_done(action.size);
    }
    for (auto* remote : {left_remote_.get(), right_remote_.get()})
        if (remote)
            remote->disconnect();
}

void SyncRunJob::run_action(const SyncAction& action)
{
    const bool to_right = action.kind == SyncActionKind::copy_right;
    switch (action.kind) {
    case SyncActionKind::copy_left:
    case SyncActionKind::copy_right: {
        const SyncSide& from = to_right ? left_ : right_;
        const SyncSide& to = to_right ? right_ : left_;
        const std::string source = joined_path(from.folder, action.path);
        const std::string target = joined_path(to.folder, action.path);
        if (!from.server && !to.server)
            return copy_local(source, target, action.is_dir);
        // connection() takes true for the right side, so a copy to the right reads from
        // connection(false) and writes to connection(true).
        if (from.server && to.server)
            return copy_between_servers(*connection(!to_right), source, *connection(to_right), target, action.is_dir);
        throw StepFailure("a transfer between a local folder and a server goes through the transfer queue");
    }
    case SyncActionKind::delete_left:
        return remove(left_, connection(false), joined_path(left_.folder, action.path), action.is_dir);
    case SyncActionKind::delete_right:
        return remove(right_, connection(true), joined_path(right_.folder, action.path), action.is_dir);
    case SyncActionKind::conflict:
    case SyncActionKind::skip:
        return;
    }
}

void SyncRunJob::copy_local(const std::string& from, const std::string& to, bool is_dir)
{
    if (is_dir)
        return check(platform::make_directories(to), "Could not make the folder");
    // The parent is made here too, so a file does not depend on its folder's own action having
    // been ticked.
    check(platform::make_directories(platform::folder_of(to)), "Could not make the folder");
    platform::UniqueFd in;
    platform::FileStatus status;
    check(platform::open_for_reading(from, false, in, status), "Could not read");
    platform::UniqueFd folder;
    check(platform::open_folder(platform::folder_of(to), folder), "Could not open the folder");
    std::error_code error;
    const std::string name(platform::final_component(to));
    // The bytes go into a pending file, and install() gives it the target's name only after a
    // complete copy. A read or write error, or a cancel, leaves before that step.
    platform::PendingFile out = platform::PendingFile::create(folder.get(), name, error);
    check(error, "Could not write");
    std::uint64_t copied = 0;
    bool cancelled = false;
    check(platform::write_file_copy(in.get(), status, out.fd(), 1 << 20, cancel_flag(), {}, true, copied, cancelled),
          "Could not write");
    // A cancel is reported apart from the error code, so it needs its own test; without it a
    // partial copy would be installed.
    if (cancelled)
        throw StepFailure("cancelled");
    check(out.install(name, true), "Could not replace");
}

void SyncRunJob::copy_between_servers(RemoteConnection& from_server, const std::string& from,
                                      RemoteConnection& to_server, const std::string& to, bool is_dir)
{
    if (is_dir) {
        // An existing folder is fine as it is; only a missing one is made.
        const auto there = to_server.stat(to);
        check(there);
        if (!there.value().exists)
            check(to_server.make_directory(to));
        return;
    }
    // Through a local copy: down into a scratch file, up under a partial name, then
    // renamed over the target.
    std::string scratch = platform::join_path(std::filesystem::temp_directory_path().string(), "qvl-sync-XXXXXX");
    // mkstemp replaces the X's in `scratch` itself, so the string holds the real name from here
    // on.
    platform::UniqueFd fd(::mkstemp(scratch.data()));
    if (!fd)
        throw StepFailure("Could not make a scratch file");
    // Removes the scratch file on every way out, including a thrown StepFailure. It must stay in
    // scope until the upload has read the file.
    struct Unlink {
        std::string path;
        ~Unlink() { ::unlink(path.c_str()); }
    } unlink_scratch{scratch};
    fd.reset();
    ::unlink(scratch.c_str()); // download() makes the file itself
    check(from_server.download(from, scratch));
    const std::string partial = platform::join_path(platform::folder_of(to), partial_name(platform::final_component(to)));
    check(to_server.upload(scratch, partial));
    // If the rename fails, the partial file is removed first, ignoring that result, so that the
    // error reported is the rename's own.
    if (auto renamed = to_server.rename(partial, to, true); !renamed) {
        (void)to_server.remove_file(partial);
        check(renamed);
    }
}

void SyncRunJob::remove(const SyncSide& side, RemoteConnection* remote, const std::string& path, bool is_dir)
{
    if (!side.server) {
        // A folder goes only when it is empty by now: whatever is left in it was not listed.
        return check(is_dir ? platform::remove_directory(path) : platform::remove_entry(path), "Could not delete");
    }
    // `remote` is not null here, since connection() returns one for each side with a server.
    check(is_dir ? remote->remove_directory(path) : remote->remove_file(path));
}

} // namespace qvl::sync
