/*
 * Passes the selected paths to trash::move_to_trash one after another and sorts the outcomes into
 * trashed entries, entries without a usable trash, and failures. The mutex guards the two result
 * lists, and the getters return copies, so they can be called while the worker is still adding.
 */
#include "jobs/trash/trash_job.h"

#include "core/platform/platform.h"

namespace qvl::jobs {

TrashJob::TrashJob(std::vector<std::string> paths, std::function<void(const std::string&)> after_entry)
    : paths_(std::move(paths))
    , after_entry_(std::move(after_entry))
{
}

std::vector<JobFailure> TrashJob::untrashable() const
{
    std::lock_guard lock(mutex_);
    return untrashable_;
}

std::vector<trash::TrashItem> TrashJob::trashed() const
{
    std::lock_guard lock(mutex_);
    return trashed_;
}

void TrashJob::execute()
{
    add_totals(paths_.size(), 0);
    set_totals_known();
    for (const auto& path : paths_) {
        if (cancel_requested())
            return;
        trash_one(path);
        // Counted whatever the outcome, so the progress reaches its total unless the job is
        // cancelled.
        add_files_done(1);
        if (after_entry_)
            after_entry_(path);
    }
}

void TrashJob::trash_one(const std::string& path)
{
    set_current_file(path);
    auto moved = trash::move_to_trash(path, [this] { return cancel_requested(); });
    if (moved) {
        // Locked only after the move, so readers do not wait for file system work.
        std::lock_guard lock(mutex_);
        trashed_.push_back(std::move(*moved));
        return;
    }
    const auto& failure = moved.error();
    // Gone already: nothing left to move, as the delete treats it.
    if (platform::is_absent(failure.code))
        return;
    if (failure.code == trash::TrashError::no_trash_here || failure.code == trash::TrashError::trash_unusable
        || failure.code == trash::TrashError::no_data_home) {
        std::lock_guard lock(mutex_);
        untrashable_.push_back({path, failure.message()});
        return;
    }
    add_failure(path, failure.message());
}

} // namespace qvl::jobs
