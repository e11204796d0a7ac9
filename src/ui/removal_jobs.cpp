#include "ui/removal_jobs.h"

#include "core/file_error.h"
#include "core/platform.h"
#include "core/unique_fd.h"
#include "ui/path_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>

namespace qvl::ui {
namespace {

using qvl::platform::UniqueDir;
using qvl::platform::UniqueFd;

struct Removal {
    const jobs::Job& job;
    std::string failed_entry;
    std::string reason;
    bool cancelled = false;
};

// Empties the folder open as `dir_fd`, entry by entry; `where` names it in reports.
// `done` counts each entry removed. False on the first failure or on Cancel.
bool remove_contents(int dir_fd, const std::string& where, Removal& removal, const std::function<void()>& done)
{
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        removal.failed_entry = where;
        removal.reason = jobs::errno_text(errno);
        return false;
    }
    std::vector<std::pair<std::string, bool>> names;
    {
        UniqueDir dir(::fdopendir(copy));
        if (!dir) {
            ::close(copy);
            removal.failed_entry = where;
            removal.reason = jobs::errno_text(errno);
            return false;
        }
        for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name, entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN);
        }
    }
    for (const auto& [name, maybe_directory] : names) {
        if (removal.job.cancel_requested()) {
            removal.cancelled = true;
            return false;
        }
        const std::string path = join_path(where, name);
        if (!maybe_directory && (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT)) {
            done();
            continue;
        }
        UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            // Not a folder (any more): a link or a file, removed as itself.
            if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
                done();
                continue;
            }
            if (errno == ENOENT)
                continue;
            removal.failed_entry = path;
            removal.reason = jobs::errno_text(errno);
            return false;
        }
        if (!remove_contents(child.get(), path, removal, done))
            return false;
        child.reset();
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            removal.failed_entry = path;
            removal.reason = jobs::errno_text(errno);
            return false;
        }
        done();
    }
    return true;
}

std::uint64_t count_entries(int dir_fd, const jobs::Job& job)
{
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return 0;
    UniqueDir dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return 0;
    }
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || job.cancel_requested())
            continue;
        ++count;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        UniqueFd child(::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child)
            count += count_entries(child.get(), job);
    }
    return count;
}

void report(const std::string& path, const std::string& reason)
{
    std::cout << "Error deleting " << path << ": " << reason << std::endl;
}

} // namespace

LocalRemovalJob::LocalRemovalJob(std::vector<std::string> paths)
    : paths_(std::move(paths))
{
}

void LocalRemovalJob::execute()
{
    // Count first, so the progress dialog can show how far the work is.
    std::uint64_t total = 0;
    for (const std::string& path : paths_) {
        ++total;
        UniqueFd dir(::open(qvl::platform::openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir)
            total += count_entries(dir.get(), *this);
    }
    add_totals(total, 0);
    set_totals_known();

    for (const std::string& path : paths_) {
        if (cancel_requested())
            return;
        set_current_file(path);
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                report(path, jobs::errno_text(errno));
                add_failure(path, jobs::errno_text(errno));
            }
            add_files_done(1);
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                report(path, jobs::errno_text(errno));
                add_failure(path, jobs::errno_text(errno));
            }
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
            struct stat link {};
            const std::string reason = ::lstat(top.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                ? make_error_code(FileError::link_to_directory).message()
                : jobs::errno_text(errno);
            report(path, reason);
            add_failure(path, reason);
            continue;
        }
        Removal removal{*this, {}, {}, false};
        const bool emptied = remove_contents(dir.get(), path, removal, [this] { add_files_done(1); });
        dir.reset();
        if (removal.cancelled)
            return;
        if (!emptied) {
            report(path, removal.failed_entry + ": " + removal.reason);
            add_failure(path, removal.failed_entry + ": " + removal.reason);
            continue;
        }
        if (::rmdir(top.c_str()) != 0 && errno != ENOENT) {
            report(path, jobs::errno_text(errno));
            add_failure(path, jobs::errno_text(errno));
            continue;
        }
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
        for (const std::string& path : paths_)
            add_failure(path, connection.last_error());
        return;
    }
    add_totals(paths_.size(), 0);
    for (const std::string& path : paths_) {
        if (cancel_requested())
            break;
        std::string failed;
        if (!remove_tree(connection, path, 0, failed) && !cancel_requested())
            add_failure(path, failed);
    }
    connection.disconnect();
}

bool RemoteRemovalJob::remove_tree(RemoteConnection& connection, const std::string& path, int depth,
                                   std::string& failed)
{
    set_current_file(path);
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
    if (depth >= max_depth) {
        failed = path + ": the tree is deeper than " + std::to_string(max_depth) + " levels";
        return false;
    }
    const std::vector<FileInfo> records = connection.list_directory(path);
    if (!connection.last_error().empty()) {
        failed = connection.last_error();
        return false;
    }
    add_totals(records.size(), 0);
    for (const FileInfo& record : records) {
        if (cancel_requested())
            return false;
        const std::string entry = join_path(path, record.name);
        set_current_file(entry);
        if (record.is_dir ? !remove_folder(connection, entry, depth + 1, failed) : !connection.remove_file(entry)) {
            if (failed.empty())
                failed = connection.last_error();
            return false;
        }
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
