#include "ui/local_folder_source.h"

#include "core/file_manager.h"
#include "core/local_listing.h"
#include "core/platform.h"
#include "jobs/job.h"
#include "jobs/delete_job.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>

namespace qvl::ui {

LocalFolderSource::LocalFolderSource(const FileManager& files)
    : files_(files)
{
}

void LocalFolderSource::list(const std::string& path, ListDone done)
{
    SourceListing listing;
    // A path that names no folder is an error, not an empty folder.
    struct stat status {};
    const std::string folder = path.empty() ? std::string(".") : path;
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        listing.error = ::stat(folder.c_str(), &status) != 0 ? jobs::errno_text(errno) : jobs::errno_text(ENOTDIR);
        done(std::move(listing));
        return;
    }
    try {
        // Rows are made one record at a time, so a big folder never holds every record
        // and every row at once.
        const bool listed = files_.visit_entries(
            path, [&](const LocalEntry& entry) { listing.rows.push_back(PanelRow::from(entry)); },
            [&](std::size_t count) { listing.rows.reserve(count); });
        if (!listed)
            listing.rows = {}; // a failed listing shows nothing, even after some rows were made
        listing.ok = true;
    } catch (const std::exception& failure) {
        listing.error = failure.what();
    }
    done(std::move(listing));
}

void LocalFolderSource::stat(const std::string& path, KindDone done)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        done(EntryKind::other);
    else if (S_ISDIR(status.st_mode))
        done(EntryKind::directory);
    else if (S_ISREG(status.st_mode))
        done(EntryKind::regular_file);
    else
        done(EntryKind::other);
}

void LocalFolderSource::make_folder(const std::string& path, Done done)
{
    SourceResult result;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        // A new folder is new: an entry of that name, even a folder, is no success.
        result.error = "an entry of that name already exists";
        std::cout << "Error creating directory " << path << ": " << result.error << std::endl;
    } else {
        result.ok = files_.create_directory(path);
    }
    done(std::move(result));
}

std::string rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    if (error == EEXIST)
        return "an entry of that name already exists";
    if (error != EINVAL && error != ENOSYS)
        return jobs::errno_text(error);
    // The file system cannot refuse to replace within the rename; a hard link can, but
    // only for what is not a folder.
    struct stat status {};
    if (::lstat(from.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return "this file system cannot rename a folder without the risk of replacing an entry";
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? "an entry of that name already exists" : jobs::errno_text(errno);
    if (::unlink(from.c_str()) != 0) {
        const std::string reason = jobs::errno_text(errno);
        ::unlink(to.c_str());
        return reason;
    }
    return {};
}

void LocalFolderSource::rename(const std::string& from, const std::string& to, Done done)
{
    SourceResult result;
    result.error = rename_no_replace(from, to);
    result.ok = result.error.empty();
    done(std::move(result));
}

std::shared_ptr<jobs::Job> LocalFolderSource::removal_job(std::vector<RemovalEntry> entries,
                                                          std::function<void(const std::string&)> after_entry) const
{
    std::vector<std::string> paths;
    for (RemovalEntry& entry : entries)
        paths.push_back(std::move(entry.path));
    return std::make_shared<jobs::DeleteJob>(std::move(paths), std::move(after_entry));
}

std::optional<std::uint64_t> LocalFolderSource::free_space(const std::string& path) const
{
    struct statvfs status {};
    if (path.empty() || ::statvfs(path.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::string LocalFolderSource::home() const
{
    return qvl::platform::home_directory();
}

} // namespace qvl::ui
