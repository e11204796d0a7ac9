/*
 * Turns a folder tree, local or on a server, into a list of entries with paths relative to the
 * root, sorted so that find() can search it by halves. Both walks keep a stack of folders still to
 * read, pass names through the same filter, and record what they could not read as problems
 * instead of giving up. The local walk runs on the calling thread; the remote one shares its stack
 * among several connections under one mutex. Cancelling returns whatever was gathered so far.
 */
#include "jobs/sync/folder_snapshot.h"

#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "core/platform/time_precision.h"
#include "jobs/name_matcher.h"
#include "jobs/remote_walk.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace qvl::sync {

namespace {

// The masks of one walk: a file is taken when an include mask matches (or there is
// none) and no exclude mask does; a folder is entered unless an exclude mask matches.
class NameFilter {
public:
    explicit NameFilter(const WalkOptions& options)
        : include_(options.include, options.case_sensitive_masks)
        , exclude_(options.exclude, options.case_sensitive_masks)
    {
    }
    // The tests run from strongest to weakest: temporary names go first, then excluded ones, and
    // only files have to satisfy the include masks. With include "*.txt", the folder "docs" still
    // passes, or the text files inside it would not be reached.
    bool takes(std::string_view name, bool is_dir) const
    {
        // Partial files of transfers under way, ours or another instance's, are no content.
        if (is_temporary_name(name))
            return false;
        // An exclude matcher that matches everything is ignored, since obeying it would leave the
        // snapshot empty.
        if (!exclude_.matches_everything() && exclude_.matches(name))
            return false;
        return is_dir || include_.matches(name);
    }

private:
    jobs::NameMatcher include_;
    jobs::NameMatcher exclude_;
};

} // namespace

// Reads the listed fields as local time of this machine. A server in another zone therefore shows
// up as a constant shift, which the clock offset is there to take out.
std::optional<std::int64_t> listing_instant(const std::optional<LocalDateTime>& time)
{
    if (!time)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = time->year - 1900;
    fields.tm_mon = time->month - 1;
    fields.tm_mday = time->day;
    fields.tm_hour = time->hour;
    fields.tm_min = time->minute;
    fields.tm_sec = time->second;
    // A negative value lets mktime work out whether summer time applied on that date.
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    // mktime returns -1 both on failure and for the last second before the epoch, so -1 is
    // accepted for a date in 1969.
    if (seconds == static_cast<std::time_t>(-1) && time->year != 1969)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

// Needs entries in the order sort() gives. The pointer leads into entries and is no longer valid
// once that vector is changed.
const SnapshotEntry* FolderSnapshot::find(std::string_view path) const
{
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const SnapshotEntry& entry, std::string_view p) { return entry.path < p; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

void FolderSnapshot::sort()
{
    std::sort(entries.begin(), entries.end(),
              [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.path < b.path; });
}

std::string joined_path(std::string_view root, std::string_view relative)
{
    // An empty relative path means the root, returned without an added slash. Otherwise exactly
    // one separator is put in when needed: "/" and "a" give "/a", "/srv" and "a" give "/srv/a".
    if (relative.empty())
        return std::string(root);
    std::string path(root);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += relative;
    return path;
}

// Reads one folder at a time from a stack, so deep trees don't use up the call stack. The cancel
// flag is looked at between folders.
FolderSnapshot snapshot_local(const std::string& root, const WalkOptions& options, const std::atomic<bool>& cancel)
{
    FolderSnapshot snapshot;
    const std::int64_t precision = platform::file_time_precision(root);
    if (precision == 2)
        snapshot.precision_text = "2 seconds";
    const NameFilter filter(options);

    struct Pending {
        std::string relative;
        // The folders on the way from the root down to this one, this one included. A folder whose
        // identity is already in the chain would lead round in a circle.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors; // device, inode
    };
    platform::FileStatus root_status;
    if (const auto error = platform::status(root, root_status)) {
        // The empty path marks the root, which CompareJob turns into a failure of the job.
        snapshot.problems.push_back({"", error.message()});
        return snapshot;
    }
    std::vector<Pending> pending{{"", {{root_status.device, root_status.inode}}}};
    while (!pending.empty() && !cancel.load(std::memory_order_relaxed)) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        const auto error = platform::visit_entry_status(
            joined_path(root, folder.relative), options.follow_links,
            [&](std::string_view name, const platform::FileStatus& status) {
                const bool is_dir = status.type == platform::FileType::directory;
                if (!filter.takes(name, is_dir))
                    return;
                SnapshotEntry entry;
                entry.path = folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
                entry.is_dir = is_dir;
                entry.is_link = status.type == platform::FileType::symlink;
                // Links and folders get 0, so the sizes their file system reports for them cannot
                // count as a difference.
                entry.size = status.type == platform::FileType::regular ? status.size : 0;
                entry.modified = status.mtime_seconds;
                entry.precision = precision;
                if (is_dir && options.subfolders) {
                    const std::pair<std::uint64_t, std::uint64_t> identity{status.device, status.inode};
                    // Only the folder's own chain is searched, not all folders visited: two links
                    // to one folder elsewhere are both walked, while a link inside "a/b" back to
                    // "a" is reported and left out of the entries.
                    if (std::find(folder.ancestors.begin(), folder.ancestors.end(), identity) !=
                        folder.ancestors.end()) {
                        snapshot.problems.push_back({entry.path, "a link back into its own folders, not entered"});
                        return;
                    }
                    // Copied, not moved, because the other subfolders of this folder still need
                    // the chain.
                    auto ancestors = folder.ancestors;
                    ancestors.push_back(identity);
                    pending.push_back({entry.path, std::move(ancestors)});
                }
                if (status.type == platform::FileType::other)
                    return; // devices, sockets and pipes are neither copied nor compared
                snapshot.entries.push_back(std::move(entry));
            });
        // Entries visited before the error are kept, and the walk goes on with the next folder.
        if (error)
            snapshot.problems.push_back({folder.relative, error.message()});
    }
    snapshot.sort();
    return snapshot;
}

FolderSnapshot snapshot_remote(RemoteConnection& remote, const std::string& root, const WalkOptions& options,
                               const std::atomic<bool>& cancel)
{
    RemoteConnection* const connections[] = {&remote};
    return snapshot_remote(connections, root, options, cancel);
}

// Needs at least one connection, the first of them already open. Each connection runs the same
// loop, the first on the calling thread and the others on threads of their own, so the walk also
// completes when none of the others can be opened.
FolderSnapshot snapshot_remote(std::span<RemoteConnection* const> connections, const std::string& root,
                               const WalkOptions& options, const std::atomic<bool>& cancel)
{
    FolderSnapshot snapshot;
    struct Pending {
        std::string relative;
        std::size_t depth = 0;
    };
    // The folders still to list, shared by the connections: each takes the next one,
    // lists it and adds its subfolders.
    std::mutex mutex;
    std::condition_variable more;
    std::vector<Pending> pending{{"", 0}};
    // An empty stack alone doesn't mean the end, since a folder being listed can still add
    // subfolders. The walk is finished when the stack is empty and this is 0.
    std::size_t listing = 0; // folders being listed now
    bool stopped = false;
    jobs::RemoteFolderSet entered;
    // A LIST line gives minutes (and only the date for older files); MLSD and SFTP give
    // seconds. A listing whose every time falls on a whole minute is taken as LIST's.
    bool whole_minutes_only = true;
    bool any_time = false;

    const auto walk = [&](RemoteConnection& remote, bool first) {
        // The connections beyond the first are opened here; one the server refuses is
        // simply not used.
        if (!first && !remote.open())
            return;
        const NameFilter filter(options);
        std::unique_lock lock(mutex);
        for (;;) {
            // At the start one connection takes the root, leaving the stack empty and listing at
            // 1. The others sleep here until that listing brings subfolders or ends with none.
            more.wait(lock, [&] { return stopped || !pending.empty() || listing == 0; });
            if (stopped || pending.empty() || cancel.load(std::memory_order_relaxed))
                break;
            Pending folder = std::move(pending.back());
            pending.pop_back();
            ++listing;
            // The lock is released for the network calls; otherwise the connections would list one
            // after another. Until it is taken again, results go into variables local to this
            // round.
            lock.unlock();

            const std::string path = joined_path(root, folder.relative);
            std::vector<SnapshotEntry> entries;
            std::vector<SnapshotProblem> problems;
            std::vector<Pending> subfolders;
            bool minutes_only = true;
            bool timed = false;
            bool lost = false;
            // Recognises a folder reached by a second path, such as a link. Where the server gives
            // no identity the folder is listed anyway, and the depth and loop rules below are what
            // limits the walk.
            const auto identity = remote.folder_identity(path);
            bool enter = true;
            if (identity) {
                const std::lock_guard guard(mutex);
                enter = entered.enter(identity.value());
            }
            // The folder's own entry was already recorded by its parent's listing; only its
            // contents are skipped here.
            if (!enter) {
                problems.push_back({folder.relative, "entered before by another path, not entered again"});
            } else if (auto listed = remote.list(path); !listed) {
                problems.push_back({folder.relative, listed.error().description});
                lost = listed.error().connection_lost;
            } else {
                for (FileInfo& file : listed.value()) {
                    if (!filter.takes(file.name, file.is_dir))
                        continue;
                    SnapshotEntry entry;
                    entry.path = folder.relative.empty() ? file.name : folder.relative + "/" + file.name;
                    entry.is_dir = file.is_dir;
                    // A followed link counts as what it leads to. An unfollowed one is marked as a
                    // link and, further down, not entered.
                    entry.is_link = file.is_link && !options.follow_links;
                    entry.size = file.is_dir ? 0 : file.size;
                    entry.modified = listing_instant(file.modified);
                    if (file.modified && !file.is_dir) {
                        timed = true;
                        // Only files vote on the precision. One file with a time such as 12:31:07
                        // is enough to show that the server gives seconds.
                        minutes_only = minutes_only && file.modified->second == 0 && file.modified->microsecond == 0;
                    }
                    if (file.is_dir && options.subfolders && !entry.is_link) {
                        const std::size_t depth = folder.depth + 1;
                        if (const auto why = jobs::RemoteWalkRule::too_deep(file, depth))
                            problems.push_back({entry.path, *why});
                        else if (jobs::RemoteWalkRule::loop(path, file))
                            problems.push_back({entry.path, "a link back into its own folders, not entered"});
                        else
                            subfolders.push_back({entry.path, depth});
                    }
                    entries.push_back(std::move(entry));
                }
            }

            lock.lock();
            // Must happen under the same lock as adding the subfolders. Were the count lowered
            // first and the lock released, a waiting connection could see an empty stack with
            // nothing being listed and leave too early.
            --listing;
            std::move(entries.begin(), entries.end(), std::back_inserter(snapshot.entries));
            std::move(problems.begin(), problems.end(), std::back_inserter(snapshot.problems));
            std::move(subfolders.begin(), subfolders.end(), std::back_inserter(pending));
            any_time = any_time || timed;
            whole_minutes_only = whole_minutes_only && minutes_only;
            // A broken connection ends the whole walk: what it did not read would look
            // like entries that are not there.
            stopped = stopped || lost;
            // Wakes all waiters, as several subfolders may have arrived or the walk may be over.
            more.notify_all();
        }
        more.notify_all();
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < connections.size(); ++i)
        helpers.emplace_back(walk, std::ref(*connections[i]), false);
    walk(*connections[0], true);
    {
        // The first connection leaves its loop when the work is done, the walk was stopped or the
        // job was cancelled; in the last case this keeps the others from taking another folder.
        // Setting the flag under the mutex ensures a helper about to wait doesn't miss it.
        const std::lock_guard guard(mutex);
        stopped = true;
    }
    more.notify_all();
    for (std::thread& helper : helpers)
        helper.join();
    // Decided after all helpers have joined, since a single time with seconds from any folder
    // changes the answer for the whole tree. From here on the snapshot belongs to one thread and
    // needs no lock.
    if (any_time && whole_minutes_only) {
        snapshot.precision_text = "minutes";
        for (SnapshotEntry& entry : snapshot.entries) {
            if (!entry.modified)
                continue;
            // A date without a time (LIST shows older files so) is exact to the day.
            entry.precision = *entry.modified % 86400 == 0 ? 86400 : 60;
        }
    }
    // Entries arrive in the order the connections finished, which varies from run to run; sorting
    // makes the order fixed and find() usable.
    snapshot.sort();
    return snapshot;
}

} // namespace qvl::sync
