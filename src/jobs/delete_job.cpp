/*
 * Deletes the given paths in two passes: execute first adds up how many entries there are, then
 * delete_one removes each path. Both passes ask kind_of afresh, so the removal goes by what is
 * there at that moment. Trees go to platform::remove_tree, whose hooks report each removed entry
 * to entry_done and pass on a cancel.
 */
#include "jobs/delete_job.h"

#include "core/platform/file_error.h"
#include "core/platform/platform.h"

namespace qvl::jobs {
namespace {

using platform::FileStatus;
using platform::FileType;

// What a selected path is, by the rules of the local delete: links followed, except
// that a link to a folder is a failure rather than a tree.
enum class Kind { nothing, file, tree, link_to_folder, failure };

// Callers must go by the kind and not by `error`, which may still be set when the answer is
// Kind::nothing.
Kind kind_of(const std::string& path, std::error_code& error)
{
    FileStatus status;
    if ((error = platform::status(path, status)))
        return platform::is_absent(error) ? Kind::nothing : Kind::failure;
    if (status.type == FileType::regular)
        return Kind::file;
    if (status.type != FileType::directory)
        return Kind::nothing;
    // The followed status calls both a folder and a link to one a directory; only the entry's own
    // status tells them apart.
    FileStatus itself;
    if ((error = platform::link_status(path, itself)))
        return platform::is_absent(error) ? Kind::nothing : Kind::failure;
    return itself.type == FileType::symlink ? Kind::link_to_folder : Kind::tree;
}

} // namespace

DeleteJob::DeleteJob(std::vector<std::string> paths, std::function<void(const std::string&)> after_entry)
    : paths_(std::move(paths))
    , after_entry_(std::move(after_entry))
{
}

void DeleteJob::execute()
{
    // Counting first costs one read of each folder, little beside the removal, and
    // gives the progress a total from the start.
    const auto stop = [this] { return cancel_requested(); };
    for (const auto& path : paths_) {
        if (cancel_requested())
            return;
        set_current_file(path);
        std::error_code error;
        std::uint64_t below = 0;
        if (kind_of(path, error) == Kind::tree)
            platform::count_tree(path, below, stop);
        // One for the path itself plus what lies below: a folder with 4 entries adds 5, a file
        // adds 1.
        add_totals(1 + below, 0);
    }
    set_totals_known();
    for (const auto& path : paths_) {
        if (cancel_requested())
            return;
        delete_one(path);
    }
}

void DeleteJob::delete_one(const std::string& path)
{
    set_current_file(path);
    std::error_code error;
    switch (kind_of(path, error)) {
    case Kind::nothing:
        entry_done(path);
        return;
    case Kind::failure:
        add_failure(path, error.message());
        return;
    case Kind::link_to_folder:
        add_failure(path, make_error_code(FileError::link_to_directory).message());
        return;
    case Kind::file:
        // A file that vanished after kind_of looked at it counts as removed.
        if ((error = platform::remove_entry(path)) && !platform::is_absent(error))
            add_failure(path, error.message());
        else
            entry_done(path);
        return;
    case Kind::tree:
        break;
    }
    platform::RemovalHooks hooks;
    hooks.stop = [this] { return cancel_requested(); };
    hooks.removed = [this](const std::string& entry) { entry_done(entry); };
    std::string failed_entry;
    error = platform::remove_tree(path, failed_entry, hooks);
    // A cancel comes back as an error too, but is no failure.
    if (error && error != std::errc::operation_canceled)
        add_failure(failed_entry.empty() ? path : failed_entry, error.message());
}

void DeleteJob::entry_done(const std::string& path)
{
    set_current_file(path);
    add_files_done(1);
    if (after_entry_)
        after_entry_(path);
}

} // namespace qvl::jobs
