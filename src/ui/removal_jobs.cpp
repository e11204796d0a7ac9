/*
 * Deletes a panel's selected entries, on the local disk or on a server. The local job first counts
 * what it can see, then walks a selected folder depth first: remove_contents lists a folder and
 * passes its names to remove_entry_at, which calls remove_contents again for a subfolder and
 * removes that folder once it is empty. A Removal carries the failure, the cancel state and the
 * progress callback through this recursion, and execute() turns it into one recorded failure. The
 * remote job makes a similar walk over one connection, without questions, and raises its total as
 * it finds entries.
 */
#include "ui/removal_jobs.h"

#include "core/file_error.h"
#include "core/platform.h"
#include "core/unique_fd.h"
#include "ui/path_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>

namespace qvl::ui {
namespace {

using qvl::platform::UniqueDir;
using qvl::platform::UniqueFd;

// One selected folder's removal: where it stopped and why.
struct Removal {
    jobs::Job& job;
    // Null means nobody is asked: the first failure then ends the work on this selected folder.
    jobs::JobQuestions* questions;
    // Refers to one flag in execute(), so Skip All given in one selected folder still holds in the
    // next ones.
    bool& skip_all;
    std::function<void()> removed_one;
    // Set where the failure happened. Outer folders only see `stopped` and leave it as it is, so
    // the report names the inner entry.
    std::string failed_entry;
    std::string reason;
    // Tells a false result caused by Cancel from a failure: execute() then returns without
    // recording one.
    bool cancelled = false;
};

// `failed` can still be asked about and tried again; `stopped` is settled, which keeps the same
// failure from being asked about once more in every outer folder.
enum class Step { removed, failed, stopped };

// Removes `name` of the folder open as `dir_fd`: a file or link as itself, a folder
// with its content. `failed` leaves the reason in `removal`; `stopped` means a failure
// deeper down was already decided, or Cancel.
Step remove_entry_at(int dir_fd, const std::string& name, const std::string& path, bool maybe_directory,
                     Removal& removal);

// A failure: asks whether to try again. True for Retry.
bool retry_after(Removal& removal, const std::string& path)
{
    if (!removal.questions || removal.skip_all)
        return false;
    switch (removal.questions->ask_error({path, removal.reason})) {
    case jobs::ErrorChoice::retry:
        return true;
    // Takes effect from the next failure on: the check at the top then answers without asking.
    case jobs::ErrorChoice::skip_all:
        removal.skip_all = true;
        return false;
    case jobs::ErrorChoice::skip:
        return false;
    case jobs::ErrorChoice::cancel:
        // Both are needed: the job's own state ends the whole job, and the flag keeps this entry
        // out of the failures.
        removal.job.cancel();
        removal.cancelled = true;
        return false;
    }
    return false;
}

// The names in the folder open as `dir_fd`, each with whether it may be a folder. An
// errno value on failure, else 0.
int read_names(int dir_fd, std::vector<std::pair<std::string, bool>>& names)
{
    // The handle is duplicated because the directory stream closes the one it is given, while the
    // caller still needs `dir_fd` for its own calls. Both copies share one read position, hence
    // the rewind before reading.
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    UniqueDir dir(::fdopendir(copy));
    if (!dir) {
        // A failed fdopendir leaves the copy with the caller, so it is closed here; errno is saved
        // first because close may change it.
        const int error = errno;
        ::close(copy);
        return error;
    }
    ::rewinddir(dir.get());
    for (;;) {
        // readdir returns null at the end and on an error alike, and errno alone tells them apart.
        // Cleared before the call, it is 0 at the end, which is also this function's success
        // value.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno;
        const std::string name = entry->d_name;
        // Some file systems report no type. Such an entry is passed on as a possible folder, and
        // remove_entry_at finds out by opening it.
        if (name != "." && name != "..")
            names.emplace_back(name, entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN);
    }
}

// Empties the folder open as `dir_fd`, entry by entry in name order; `where` names it
// in reports. Every step is relative to an open handle and opens folders with
// O_NOFOLLOW, so no link is ever followed, even one swapped in meanwhile.
bool remove_contents(int dir_fd, const std::string& where, Removal& removal)
{
    // The whole list is read before the first removal: whether readdir still returns entries that
    // change during the reading is not defined.
    std::vector<std::pair<std::string, bool>> names;
    if (const int error = read_names(dir_fd, names)) {
        removal.failed_entry = where;
        removal.reason = jobs::errno_text(error);
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const auto& [name, maybe_directory] : names) {
        const std::string path = join_path(where, name);
        // One pass is one try. Retry comes back here with the same entry, and Cancel is looked at
        // before each try.
        for (;;) {
            if (removal.job.cancel_requested()) {
                removal.cancelled = true;
                return false;
            }
            const Step step = remove_entry_at(dir_fd, name, path, maybe_directory, removal);
            if (step == Step::removed)
                break;
            if (step == Step::stopped)
                return false;
            removal.failed_entry = path;
            if (!retry_after(removal, path))
                return false;
        }
    }
    return true;
}

// Tries unlinkat first for what the listing calls no folder, and otherwise opens the entry as a
// folder. The open decides what it really is, so a type that was unknown or has changed since the
// listing is handled too.
Step remove_entry_at(int dir_fd, const std::string& name, const std::string& path, bool maybe_directory,
                     Removal& removal)
{
    auto failed = [&](int error) {
        removal.reason = jobs::errno_text(error);
        return Step::failed;
    };
    if (!maybe_directory) {
        // An entry that is already gone counts as removed, since that is the wanted result.
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) {
            removal.removed_one();
            return Step::removed;
        }
        // These two can mean that the entry is a folder by now, so it goes on to the open. A file
        // that gives EPERM for another reason fails there with ENOTDIR, and the second unlinkat
        // then reports its EPERM.
        if (errno != EISDIR && errno != EPERM)
            return failed(errno);
    }
    UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
        if (errno == ENOENT)
            return Step::removed;
        if (errno != ENOTDIR && errno != ELOOP)
            return failed(errno);
        // Not a folder (any more): a link or a file, removed as itself.
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
            return failed(errno);
        removal.removed_one();
        return Step::removed;
    }
    // The reason and the inner path are already in `removal`, or Cancel was chosen; `stopped`
    // passes that up unchanged.
    if (!remove_contents(child.get(), path, removal))
        return Step::stopped;
    child.reset();
    // Works on an empty folder only. If something was added meanwhile this fails, and Retry runs
    // the whole function again, which lists the folder anew and takes the new entry too.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return failed(errno);
    removal.removed_one();
    return Step::removed;
}

// Counts what lies below the folder, not the folder itself. With two files and a subfolder holding
// one file the result is 3 + 1 = 4; execute() adds 1 for the selected folder, so the total is 5.
std::uint64_t count_entries(int dir_fd, const jobs::Job& job)
{
    std::vector<std::pair<std::string, bool>> names;
    read_names(dir_fd, names); // what cannot be read is found again by the removal
    std::uint64_t count = names.size();
    for (const auto& [name, maybe_directory] : names) {
        // A count cut short by Cancel may be too low, which does no harm: execute() returns before
        // it removes anything.
        if (!maybe_directory || job.cancel_requested())
            continue;
        UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child)
            count += count_entries(child.get(), job);
    }
    return count;
}

} // namespace

LocalRemovalJob::LocalRemovalJob(std::vector<std::string> paths, std::shared_ptr<jobs::JobQuestions> questions)
    : paths_(std::move(paths))
    , questions_(std::move(questions))
{
}

void LocalRemovalJob::execute()
{
    // Count first, so the progress dialog can show how far the work is.
    std::uint64_t total = 0;
    for (const std::string& path : paths_) {
        ++total;
        // For a file or a link this open fails and the entry counts as one.
        UniqueFd dir(::open(qvl::platform::openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir)
            total += count_entries(dir.get(), *this);
    }
    add_totals(total, 0);
    set_totals_known();
    bool skip_all = false;
    auto fail = [this](const std::string& path, const std::string& reason) {
        std::cout << "Error deleting " << path << ": " << reason << std::endl;
        add_failure(path, reason);
    };

    for (const std::string& path : paths_) {
        if (cancel_requested())
            return;
        set_current_file(path);
        struct stat status {};
        // stat follows links, so a link to a file takes the branch for regular files below, where
        // unlink removes the link and not its target.
        if (::stat(path.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                fail(path, jobs::errno_text(errno));
            add_files_done(1);
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                fail(path, jobs::errno_text(errno));
            add_files_done(1);
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            add_files_done(1); // neither file nor folder: nothing to do
            continue;
        }
        const std::string top = qvl::platform::openable_path(path);
        UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) {
            // Saved before lstat, which may change errno. lstat looks at the entry itself and so
            // tells a refused link to a folder from other reasons for the failed open.
            const int error = errno;
            struct stat link {};
            const std::string reason = ::lstat(top.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                ? make_error_code(FileError::link_to_directory).message()
                : jobs::errno_text(error);
            fail(path, reason);
            continue;
        }
        Removal removal{*this, questions_.get(), skip_all, [this] { add_files_done(1); }, {}, {}, false};
        const bool emptied = remove_contents(dir.get(), path, removal);
        dir.reset();
        // Cancel ends the job here, and the half-emptied folder is not listed as a failure.
        if (removal.cancelled)
            return;
        if (!emptied) {
            // The failure belongs to the selected path; the inner entry that could not go is put
            // in front of the reason.
            fail(path, removal.failed_entry + ": " + removal.reason);
            continue;
        }
        if (::rmdir(top.c_str()) != 0 && errno != ENOENT) {
            fail(path, jobs::errno_text(errno));
            continue;
        }
        // The selected folder itself, counted by the `++total` above; its content was counted
        // through `removed_one`.
        add_files_done(1);
    }
}

RemoteRemovalJob::RemoteRemovalJob(ConnectionInfo connection, std::vector<std::string> paths)
    : connection_(std::move(connection))
    , paths_(std::move(paths))
{
}

void RemoteRemovalJob::execute()
{
    RemoteConnection connection(connection_);
    if (!connection.connect()) {
        // Without a connection nothing can be removed, so every selected entry gets the same
        // reason.
        for (const std::string& path : paths_)
            add_failure(path, connection.last_error());
        return;
    }
    add_totals(paths_.size(), 0);
    for (const std::string& path : paths_) {
        // Leaves the loop instead of returning, so that the connection is still closed below.
        if (cancel_requested())
            break;
        std::string failed;
        // After Cancel a false result is no failure of this entry, so it is not recorded.
        if (!remove_tree(connection, path, 0, failed) && !cancel_requested())
            add_failure(path, failed);
    }
    connection.disconnect();
}

// Handles one selected entry: asks the server what it is, then removes a file directly or gives a
// folder to remove_folder. On false, `failed` holds the reason unless Cancel was the cause.
bool RemoteRemovalJob::remove_tree(RemoteConnection& connection, const std::string& path, int depth,
                                   std::string& failed)
{
    set_current_file(path);
    // No value means the question itself failed; a value with `exists` false means the entry is
    // gone, which counts as done.
    const std::optional<RemoteEntryStatus> status = connection.stat(path);
    if (!status) {
        failed = connection.last_error();
        return false;
    }
    if (!status->exists) {
        add_files_done(1);
        return true;
    }
    if (!status->is_dir) {
        if (!connection.remove_file(path)) {
            failed = connection.last_error();
            return false;
        }
        add_files_done(1);
        return true;
    }
    return remove_folder(connection, path, depth, failed);
}

bool RemoteRemovalJob::remove_folder(RemoteConnection& connection, const std::string& path, int depth,
                                     std::string& failed)
{
    // The selected folder has depth 0, so folders at depths 0 to 255 are entered and one at depth
    // 256 is refused before it is listed.
    if (depth >= max_depth) {
        failed = path + ": the tree is deeper than " + std::to_string(max_depth) + " levels";
        return false;
    }
    // An empty list may simply be an empty folder, so the error text decides whether the listing
    // failed.
    const std::vector<FileInfo> records = connection.list_directory(path);
    if (!connection.last_error().empty()) {
        failed = connection.last_error();
        return false;
    }
    add_totals(records.size(), 0);
    for (const FileInfo& record : records) {
        if (cancel_requested())
            return false;
        if (record.name == "." || record.name == "..")
            continue; // SFTP servers list them; entering them would leave the tree
        const std::string entry = join_path(path, record.name);
        set_current_file(entry);
        // A subfolder goes through the recursion, which fills `failed` itself; for a file it is
        // still empty and is taken from the connection. The first failure ends this selected entry
        // and leaves the rest of its tree in place.
        if (record.is_dir ? !remove_folder(connection, entry, depth + 1, failed) : !connection.remove_file(entry)) {
            if (failed.empty())
                failed = connection.last_error();
            return false;
        }
        // A subfolder has already counted itself at the end of its own remove_folder call;
        // counting it here too would count it twice.
        if (!record.is_dir)
            add_files_done(1);
    }
    if (!connection.remove_directory(path)) {
        failed = connection.last_error();
        return false;
    }
    add_files_done(1);
    return true;
}

} // namespace qvl::ui
