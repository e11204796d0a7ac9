#pragma once
// DeleteJob removes local files and folder trees on the job engine (RemoteDeleteJob,
// in remote_delete_job.h, removes entries on a server).
//
// Both first count what they will remove (files_total: every file, link and folder),
// then remove it, adding one to files_done per entry removed; there are no bytes.
// Cancel stops between two entries: an entry is removed whole or left as it is. Each
// selected entry that cannot be removed in full is one failure that names the entry
// where the removal stopped; the job goes on with the next selected entry. What was
// removed stays removed.
//
// Starting one from the GUI, as the copy does:
//   auto job = std::make_shared<qvl::jobs::DeleteJob>(paths);
//   new JobProgressDialog(job, "Deleting", parent);   // runs it, shows progress and Cancel
// and, when the dialog's job_done arrives, job->failures() for the summary and a refresh.

#include <functional>
#include <string>
#include <vector>

#include "jobs/job.h"

namespace qvl::jobs {

// Local entries, each by its native path. The rules of the local delete hold: a regular
// file (links followed) has its entry removed, so a link goes and its target stays; a
// folder is removed with everything in it, never following a link inside it, relative
// to open folder handles and at any depth; a link to a folder given itself fails and
// nothing is removed; a missing entry, a link whose target is missing, a pipe, socket or
// device is left alone and counts as done.
class DeleteJob : public Job {
public:
    // `after_entry`, called on the worker after each entry is removed with its path,
    // lets a test cancel at a known point.
    explicit DeleteJob(std::vector<std::string> paths, std::function<void(const std::string&)> after_entry = {});

    const std::vector<std::string>& paths() const { return paths_; }

protected:
    void execute() override;

private:
    void delete_one(const std::string& path);
    void entry_done(const std::string& path);

    std::vector<std::string> paths_;
    std::function<void(const std::string&)> after_entry_;
};

} // namespace qvl::jobs
