#pragma once
// TrashJob moves a selection of local entries to the trash on the job engine. Each
// entry is renamed into the trash of its own file system (see trash.h), so there are no
// bytes to count: files_total is the number of selected entries and files_done climbs by
// one per entry dealt with. Cancel stops between two entries. An entry on a file system
// without a usable trash stays in place and is listed in untrashable(), not among the
// failures, so that the GUI can ask whether to delete it permanently instead:
//
//   auto job = std::make_shared<qvl::jobs::TrashJob>(paths);
//   new JobProgressDialog(job, "Moving to the trash", parent);
//   ... on job_done: job->untrashable() -> "Delete permanently?" -> DeleteJob.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/trash/trash.h"

namespace qvl::jobs {

class TrashJob : public Job {
public:
    // `after_entry`, called on the worker after each entry is dealt with, with its path,
    // lets a test cancel at a known point.
    explicit TrashJob(std::vector<std::string> paths, std::function<void(const std::string&)> after_entry = {});

    const std::vector<std::string>& paths() const { return paths_; }
    // The entries that no trash could take, each with the reason.
    std::vector<JobFailure> untrashable() const;
    // Where each entry went, in the order of the selection: for an undo.
    std::vector<trash::TrashItem> trashed() const;

protected:
    void execute() override;

private:
    void trash_one(const std::string& path);

    std::vector<std::string> paths_;
    std::function<void(const std::string&)> after_entry_;
    mutable std::mutex mutex_;
    std::vector<JobFailure> untrashable_;
    std::vector<trash::TrashItem> trashed_;
};

} // namespace qvl::jobs
