#include "ui/panel/local_folder_source.h"

#include "core/platform/diagnostics.h"
#include "jobs/file_manager.h"
#include "core/listing/local_listing.h"
#include "core/platform/platform.h"
#include "jobs/delete_job.h"

#include <exception>

namespace qvl::ui {

LocalFolderSource::LocalFolderSource(const FileManager& files)
    : files_(files)
{
}

void LocalFolderSource::list(const std::string& path, ListDone done)
{
    // A path that names no folder is an error, not an empty folder.
    platform::FileStatus status;
    const std::string folder = path.empty() ? std::string(".") : path;
    if (const auto error = platform::status(folder, status); error || status.type != platform::FileType::directory) {
        done(failed_listing<PanelRow>(error ? error.message()
                                            : std::make_error_code(std::errc::not_a_directory).message()));
        return;
    }
    SourceListing listing;
    try {
        // The core hands the entries over in listing order, and the rows are made one
        // entry at a time, so a big folder never holds every record and every row at once.
        const bool listed = files_.visit_entries(
            path, [&](const LocalEntry& entry) { listing.rows.push_back(PanelRow::from(entry)); },
            [&](std::size_t count) { listing.rows.reserve(count); });
        if (!listed)
            listing.rows = {}; // a failed listing shows nothing, even after some rows were made
        listing.ok = true;
    } catch (const std::exception& failure) {
        listing = failed_listing<PanelRow>(failure.what());
    }
    done(std::move(listing));
}

void LocalFolderSource::stat(const std::string& path, KindDone done)
{
    platform::FileStatus status;
    // The empty text names no entry here (the platform reads it as the current folder).
    if (path.empty() || platform::status(path, status))
        done(EntryKind::other);
    else if (status.type == platform::FileType::directory)
        done(EntryKind::directory);
    else if (status.type == platform::FileType::regular)
        done(EntryKind::regular_file);
    else
        done(EntryKind::other);
}

void LocalFolderSource::make_folder(const std::string& path, Done done)
{
    SourceResult result;
    platform::FileStatus status;
    if (!platform::link_status(path, status)) {
        // A new folder is new: an entry of that name, even a folder, is no success.
        result.error = "an entry of that name already exists";
        print_diagnostic("Error creating directory " + path + ": ", result.error);
    } else {
        result.ok = files_.create_directory(path);
    }
    done(std::move(result));
}

std::string rename_no_replace(const std::string& from, const std::string& to)
{
    const std::error_code error = platform::rename_no_replace(from, to);
    if (!error)
        return {};
    if (error == std::errc::file_exists)
        return "an entry of that name already exists";
    return error.message();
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
    std::uint64_t bytes = 0;
    if (path.empty() || platform::free_space(path, bytes))
        return std::nullopt;
    return bytes;
}

std::string LocalFolderSource::home() const
{
    return qvl::platform::home_directory();
}

} // namespace qvl::ui
