/*
 * Renames many entries of one folder, local or on a server, as one planned batch. execute() opens
 * and lists the folder, has plan_renames() turn the pairs and the listed names into ordered steps,
 * and renames nothing if an entry is missing or the plan cannot run. The steps then run group by
 * group: a chain stops at its first failure, while a cycle goes through a temporary name and tries
 * to take its steps back. Results collect in outcomes_ under mutex_, where outcomes() and
 * undo_renames() read them.
 */
#include "jobs/rename/rename_many_job.h"

#include <algorithm>
#include <unordered_set>

#include "core/platform/platform.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

// Where the renames happen: a local folder through an open handle, or a server's folder.
class RenameManyJob::Folder {
public:
    virtual ~Folder() = default;
    // Opens the folder; an error text, empty on success.
    virtual std::string open() = 0;
    // Puts the entry names into `names`, which execute() passes in empty; an error text, empty on
    // success.
    virtual std::string list(std::vector<std::string>& names) = 0;
    // Renames without replacing; an error text, empty on success.
    virtual std::string rename(const std::string& from, const std::string& to) = 0;
};

namespace {

// rename() works relative to the handle that open() fills, so open() must have succeeded first.
class LocalFolder : public RenameManyJob::Folder {
public:
    explicit LocalFolder(std::string path)
        : path_(std::move(path))
    {
    }
    std::string open() override
    {
        const auto error = platform::open_folder(path_, fd_);
        return error ? error.message() : std::string();
    }
    std::string list(std::vector<std::string>& names) override
    {
        const auto error = platform::directory_names(path_, names);
        return error ? error.message() : std::string();
    }
    std::string rename(const std::string& from, const std::string& to) override
    {
        const auto error = platform::rename_at(fd_.get(), from, fd_.get(), to, false);
        return error ? error.message() : std::string();
    }

private:
    std::string path_;
    platform::UniqueFd fd_;
};

class RemoteFolder : public RenameManyJob::Folder {
public:
    // Dereferences options.server, so it may be built only when a server is set, which execute()
    // checks. Exact link listing is not needed: list() uses nothing but names.
    explicit RemoteFolder(const RenameManyOptions& options)
        : path_(options.folder)
        , remote_(job_connection(*options.server, options.host_key_question, options.known_hosts_file, false))
    {
    }
    ~RemoteFolder() override { remote_->disconnect(); }
    std::string open() override
    {
        const auto opened = remote_->open();
        return opened ? std::string() : opened.error().description;
    }
    std::string list(std::vector<std::string>& names) override
    {
        const auto listed = remote_->list(path_);
        if (!listed)
            return listed.error().description;
        for (const auto& entry : *listed)
            names.push_back(entry.name);
        return {};
    }
    std::string rename(const std::string& from, const std::string& to) override
    {
        const auto renamed = remote_->rename(platform::join_path(path_, from), platform::join_path(path_, to), false);
        if (renamed)
            return {};
        // The steps still to come, taking back what was done among them, need the
        // connection: it is opened again once (the failed step is not repeated).
        if (remote_->connection_lost())
            remote_->open();
        // The caller gets the error of the rename itself, whether or not the connection could be
        // opened again.
        return renamed.error().description;
    }

private:
    std::string path_;
    std::unique_ptr<RemoteConnection> remote_;
};

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

RenameManyJob::RenameManyJob(RenameManyOptions options, StepHook after_step)
    : options_(std::move(options))
    , after_step_(std::move(after_step))
{
    // One outcome per requested pair, in the same order: the entry numbers given to fail() and
    // set_renamed() index this list.
    for (const RenamePair& names : options_.renames)
        outcomes_.push_back({names, false, {}});
}

RenameManyJob::~RenameManyJob() = default;

std::vector<RenameOutcome> RenameManyJob::outcomes() const
{
    std::lock_guard lock(mutex_);
    return outcomes_;
}

// Works on the copy from outcomes(), which does the locking. A done "a" to "b" yields "b" to "a".
// What counts is the renamed flag, not the error: an entry that could not be taken back has both
// and is included.
std::vector<RenamePair> RenameManyJob::undo_renames() const
{
    std::vector<RenamePair> undo;
    for (const RenameOutcome& outcome : outcomes())
        if (outcome.renamed)
            undo.push_back({outcome.names.to, outcome.names.from});
    return undo;
}

void RenameManyJob::fail(std::size_t entry, const std::string& reason)
{
    std::string name;
    {
        // The name is copied out under the lock so that add_failure() runs with mutex_ released.
        std::lock_guard lock(mutex_);
        outcomes_[entry].error = reason;
        name = outcomes_[entry].names.from;
    }
    add_failure(platform::join_path(options_.folder, name), reason);
}

void RenameManyJob::set_renamed(std::size_t entry, bool renamed)
{
    std::lock_guard lock(mutex_);
    outcomes_[entry].renamed = renamed;
}

void RenameManyJob::execute()
{
    std::unique_ptr<Folder> folder;
    if (options_.server)
        folder = std::make_unique<RemoteFolder>(options_);
    else
        folder = std::make_unique<LocalFolder>(options_.folder);
    std::vector<std::string> names;
    std::string error = folder->open();
    if (error.empty())
        error = folder->list(names);
    if (!error.empty()) {
        add_failure(options_.server ? remote_connection_label(*options_.server) + ":" + options_.folder
                                    : options_.folder,
                    "Cannot read the folder: " + error);
        return;
    }

    RenamePlan plan = plan_renames(options_.renames, names, options_.name_max);
    // The views point into `names`, which must stay unchanged while this set is in use.
    const std::unordered_set<std::string_view> present(names.begin(), names.end());
    std::size_t missing = 0;
    // Goes through all entries before the job gives up, so that each bad one gets its own reason.
    // A missing source is reported ahead of a conflict.
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        if (!present.contains(plan.renames[i].names.from)) {
            fail(i, "The file is no longer in the folder");
            ++missing;
        } else if (!plan.renames[i].conflict.empty()) {
            fail(i, plan.renames[i].conflict);
        }
    }
    if (missing > 0 || !plan.runnable())
        return;

    add_totals(plan.changes, 0);
    set_totals_known();
    for (std::size_t begin = 0; begin < plan.steps.size();) {
        std::size_t end = begin;
        // Steps of one group stand next to each other: groups 0, 0, 1 give the ranges [0, 2) and
        // [2, 3). A range holds at least the step at `begin`, so front() below is valid.
        while (end < plan.steps.size() && plan.steps[end].group == plan.steps[begin].group)
            ++end;
        if (cancel_requested())
            return;
        const std::vector<RenameStep> group(plan.steps.begin() + static_cast<std::ptrdiff_t>(begin),
                                            plan.steps.begin() + static_cast<std::ptrdiff_t>(end));
        // Only a cycle starts by setting an entry aside. A failure inside one group does not keep
        // the next group from running.
        if (group.front().to_temporary)
            run_cycle(group, *folder);
        else
            run_chain(group, *folder);
        begin = end;
    }
}

// The steps come ordered so that each frees the name the next one takes: for "a" to "b" and "b" to
// "c", "b" moves first. Steps done before a failure or a cancel stay done; after a cancel the
// remaining entries have neither a rename nor an error.
void RenameManyJob::run_chain(const std::vector<RenameStep>& steps, Folder& folder)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const RenameStep& step = steps[i];
        if (cancel_requested())
            return;
        set_current_file(step.from);
        if (const std::string error = folder.rename(step.from, step.to); !error.empty()) {
            fail(step.entry, error);
            // Each later step takes the name the one before it should have freed.
            for (std::size_t later = i + 1; later < steps.size(); ++later)
                fail(steps[later].entry, "Not renamed: " + quoted(steps[later].to) + " could not be freed first");
            return;
        }
        set_renamed(step.entry, true);
        add_files_done(1);
        if (after_step_)
            after_step_(step);
    }
}

// For "a" to "b", "b" to "c" and "c" to "a" the steps can be "a" to temporary, "c" to "a", "b" to
// "c", temporary to "b". Cancelling is not checked in here, because stopping halfway would leave
// an entry under the temporary name.
void RenameManyJob::run_cycle(const std::vector<RenameStep>& steps, Folder& folder)
{
    // steps: first -> temporary, the others in turn, temporary -> first's new name.
    const RenameStep& aside = steps.front();
    const RenameStep& last = steps.back();
    const std::string& temporary = aside.to;
    const std::string first_name = aside.from;
    set_current_file(aside.from);
    if (const std::string error = folder.rename(aside.from, aside.to); !error.empty()) {
        fail(aside.entry, error);
        // The last step is left out of this loop: it belongs to the entry set aside, which has
        // just been reported.
        for (std::size_t i = 1; i + 1 < steps.size(); ++i)
            fail(steps[i].entry, "Not renamed: " + quoted(steps[i].to) + " could not be freed first");
        return;
    }
    if (after_step_)
        after_step_(aside);

    std::size_t done = 1;
    std::string error;
    for (; done < steps.size(); ++done) {
        const RenameStep& step = steps[done];
        set_current_file(step.from);
        error = folder.rename(step.from, step.to);
        if (!error.empty())
            break;
        set_renamed(step.entry, true);
        if (after_step_)
            after_step_(step);
    }
    if (done == steps.size()) {
        // Setting aside and the final step serve the same entry, so four steps count as three
        // files. Progress is added only once the whole cycle is through.
        add_files_done(steps.size() - 1);
        return;
    }

    // Take back the steps done, newest first, so the entry set aside finds its old name free.
    const RenameStep& failed = steps[done];
    fail(failed.entry, error);
    bool taken_back = true;
    // Step 0 is not undone here, as the entry set aside is handled below. If "b" to "c" fails as
    // step 2, only step 1 is reversed, "a" back to "c". With a failure at step 1 the loop does not
    // run.
    for (std::size_t i = done - 1; i >= 1 && taken_back; --i) {
        const RenameStep& step = steps[i];
        if (const std::string back = folder.rename(step.to, step.from); !back.empty()) {
            // The entry keeps its renamed flag, as do the steps before it, which are no longer
            // tried.
            fail(step.entry, "Renamed, but a later step failed and taking this one back failed too: " + back);
            taken_back = false;
            break;
        }
        set_renamed(step.entry, false);
        fail(step.entry, "Taken back: renaming " + quoted(failed.from) + " failed");
    }
    for (std::size_t i = done + 1; i + 1 < steps.size(); ++i)
        fail(steps[i].entry, "Not renamed: " + quoted(steps[i].to) + " could not be freed first");
    if (failed.entry != aside.entry) // else it has its failure already
        fail(aside.entry, "Not renamed: renaming " + quoted(failed.from) + " failed");
    std::string back_error;
    // The old name is free only if all the steps were taken back, since step 1 had moved another
    // entry onto it.
    if (taken_back && (back_error = folder.rename(temporary, first_name)).empty())
        return;
    // Its old name is still taken: its new name is the other place it may go.
    if (folder.rename(temporary, last.to).empty()) {
        // The entry did reach its requested name, so undo_renames() must include it.
        set_renamed(aside.entry, true);
        return;
    }
    fail(aside.entry, "Left under the temporary name " + quoted(temporary)
                          + (back_error.empty() ? std::string() : ": " + back_error));
}

} // namespace qvl::jobs
