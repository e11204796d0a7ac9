#pragma once
// RenameManyJob: renames a batch of entries of one folder, local or on a server, in the
// order of a RenamePlan (rename_plan.h), never replacing an entry.
//
// The job lists the folder and plans again before it renames anything: when an entry
// is gone or a new name has come to conflict since the preview, nothing is renamed and
// each conflict is a failure. A rename that fails stops the steps that depend on it
// (the rest of its chain); inside a cycle the steps already done are taken back and the
// entry set aside gets its old name again, so that every entry ends with its old or its
// new name and none stays under a temporary one. Cancel stops between two chain steps
// and never inside a cycle.
//
// Local folders rename in one step without replacing (renameat2 RENAME_NOREPLACE where
// the file system has it); a server refuses an existing target itself (SFTP) or is
// asked first (FTP), and its folder listing is checked before the run.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/connection/remote_connection.h"
#include "jobs/job.h"
#include "jobs/rename/rename_plan.h"

namespace qvl::jobs {

struct RenameManyOptions {
    std::string folder;
    std::vector<RenamePair> renames; // names in `folder`
    // The folder is on this server (with its password), reached over a connection of
    // the job's own; none for a local folder.
    std::optional<ConnectionInfo> server;
    HostKeyQuestion host_key_question; // without one, an unknown host key is refused
    std::string known_hosts_file;      // empty: $HOME/.ssh/known_hosts
    std::size_t name_max = default_name_max;
};

struct RenameOutcome {
    RenamePair names;
    bool renamed = false;
    std::string error; // why it kept its old name, or why it was left as it is
};

class RenameManyJob : public Job {
public:
    // `after_step` runs on the worker after each rename done, temporary ones included:
    // tests make the next step fail there.
    using StepHook = std::function<void(const RenameStep&)>;
    explicit RenameManyJob(RenameManyOptions options, StepHook after_step = {});
    ~RenameManyJob() override;

    const RenameManyOptions& options() const { return options_; }
    // One per entry of the options, in their order; read once finished().
    std::vector<RenameOutcome> outcomes() const;
    // New name -> old name for every entry renamed: the renames that undo the job.
    std::vector<RenamePair> undo_renames() const;

    class Folder;

protected:
    void execute() override;

private:
    void run_chain(const std::vector<RenameStep>& steps, Folder& folder);
    void run_cycle(const std::vector<RenameStep>& steps, Folder& folder);
    void fail(std::size_t entry, const std::string& reason);
    void set_renamed(std::size_t entry, bool renamed);

    RenameManyOptions options_;
    StepHook after_step_;
    mutable std::mutex mutex_;
    std::vector<RenameOutcome> outcomes_;
};

} // namespace qvl::jobs
