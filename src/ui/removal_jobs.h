#pragma once
// The jobs behind a panel's Delete: the removal of local entries and of entries on a
// server, one entry at a time, so that Cancel stops between two entries and never in
// the middle of one. A failure is recorded for the selected entry it belongs to, with
// the inner entry that could not go, and the job goes on with the next selected entry.
//
// These are the panel's own until the job engine has a shared delete job; the panel
// reaches them only through FolderSource::removal_job.

#include "core/remote_connection.h"
#include "jobs/job.h"
#include "jobs/job_questions.h"

#include <memory>

#include <string>
#include <vector>

namespace qvl::ui {

// Files are removed as themselves; a folder with everything in it, relative to open
// folder handles and never through a link, even one swapped in meanwhile. A selected
// link to a folder is refused, as the file component refuses it.
class LocalRemovalJob : public jobs::Job {
public:
    // An entry that cannot be removed is asked about (Retry, Skip, Skip All, Cancel)
    // when `questions` is given; Skip leaves the rest of that selected entry.
    LocalRemovalJob(std::vector<std::string> paths, std::shared_ptr<jobs::JobQuestions> questions);

protected:
    void execute() override;

private:
    std::vector<std::string> paths_;
    std::shared_ptr<jobs::JobQuestions> questions_;
};

// The same on a server, over a connection of the job's own. The listing shows links as
// links, so they are removed and never entered; a tree deeper than `max_depth` fails
// for the entry that is too deep.
class RemoteRemovalJob : public jobs::Job {
public:
    static constexpr int max_depth = 256;

    RemoteRemovalJob(ConnectionInfo connection, std::vector<std::string> paths);

protected:
    void execute() override;

private:
    bool remove_tree(RemoteConnection& connection, const std::string& path, int depth, std::string& failed);
    bool remove_folder(RemoteConnection& connection, const std::string& path, int depth, std::string& failed);

    ConnectionInfo connection_;
    std::vector<std::string> paths_;
};

} // namespace qvl::ui
