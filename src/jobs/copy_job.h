#pragma once
// CopyJob copies or moves entries into a destination folder. Conflicts are put to the
// user through JobQuestions (nothing is replaced without an answer; a folder onto a
// folder merges). Each file is written beside its target under no name or a hidden
// temporary one and gets its name only when complete. A move renames where it can;
// across file systems it copies, checks the size and only then removes the source.
// Every failure names its entry and the job goes on with the rest.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/platform.h"
#include "jobs/conflict_resolution.h"
#include "jobs/job.h"
#include "jobs/job_questions.h"
#include "jobs/local_destination.h"
#include "jobs/placement.h"

namespace qvl::jobs {

struct CopyOptions {
    std::vector<std::string> sources; // native paths of files and folders
    std::string destination;          // the folder to put them into
    bool move = false;
    std::size_t chunk_size = 8 * 1024 * 1024; // bytes per call: bounds the wait for Cancel
    // Called on the worker after each chunk of file data with its size; lets a test
    // cancel at a known point in the middle of a file.
    std::function<void(std::uint64_t)> after_chunk;
    // When given, the name the one source gets in the destination (a copy or move to
    // another name); else every source keeps its own.
    std::string name;
    // A folder merged into takes the source folder's permission bits and times, as a
    // new one does; else it keeps its own.
    bool stamp_merged_folders = false;
};

class CopyJob : public Job {
public:
    // Without `questions`, every conflict is skipped and reported as a failure, and
    // every error is reported without a retry.
    CopyJob(CopyOptions options, std::shared_ptr<JobQuestions> questions);

    const CopyOptions& options() const { return options_; }

protected:
    void execute() override;

private:
    using Resolution = ConflictResolution;
    using Identity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

    // Adds the entries under `path` to the totals; runs on a thread of its own.
    void count(const std::string& path, bool follow);
    // Waits until the totals are counted. A move calls it before the first source goes
    // away, or the count would miss what the work has already moved.
    void finish_count();
    void transfer_top(const std::string& source);

    Outcome copy_entry(const std::string& source, const platform::FileStatus& st, LocalDestination& destination,
                       const std::string& name);
    // Opens the source and takes its status from the open file.
    Outcome copy_file(const std::string& source, LocalDestination& destination, const std::string& name,
                      EntryPlacement placement = {});
    Outcome copy_folder(const std::string& source, const platform::FileStatus& st, LocalDestination& destination,
                        std::string name);
    Outcome copy_node(const std::string& source, const platform::FileStatus& st, LocalDestination& destination,
                      const std::string& name, EntryPlacement placement = {});
    Outcome move_entry(const std::string& source, const platform::FileStatus& st, LocalDestination& destination,
                       std::string name);
    // The move's write step: renames `source` to `name`, replacing only with `replace`;
    // where no rename can, copies and then removes it.
    StepResult rename_into(const std::string& source, const platform::FileStatus& st, LocalDestination& destination,
                           const std::string& name, bool replace);
    // Moves the entries of the folder `source` into the folder `target` in `parent` (a
    // link to a folder with `through_link`), then removes it.
    Outcome move_content(const std::string& source, LocalDestination& parent, const std::string& target,
                         bool through_link);
    // Before merging `source` (status `st`) into the folder at `existing`: the failure
    // when that is the source itself, else nothing, with the folder's identity in
    // `merged_into` where it can be looked at.
    std::optional<StepResult> same_folder_refusal(const std::string& source, const platform::FileStatus& st,
                                                  const std::string& existing, std::optional<Identity>& merged_into);

    // The loop's questions and reports for `source`, whose status is `st`; `skipped`
    // counts a skipped entry.
    PlacementSteps steps_for(const std::string& source, const platform::FileStatus& st,
                             LocalDestination& destination, std::function<void()> skipped);
    Resolution resolve_conflict(const std::string& source, const platform::FileStatus& source_st,
                                LocalDestination& destination, std::string& name, const ExistingEntry& target);
    // Reports a failure, asking whether to retry where a question can help. True: retry.
    bool on_error(const std::string& entry, const std::string& message, bool can_retry = true);
    void remove_moved_source(const std::string& source, bool is_dir);

    CopyOptions options_;
    ConflictResolver resolver_;
    std::vector<Identity> ancestors_;  // source folders being copied, to stop link loops
    std::set<Identity> created_;       // folders this job made, never taken as sources
    std::vector<Identity> merging_;    // folders being merged into on the current path
    std::jthread counter_;             // counts the totals beside the work
};

} // namespace qvl::jobs
