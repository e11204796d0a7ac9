/*
 * Checks that the destination is a folder, then transfers the sources one at a time while a second
 * thread adds up the totals. transfer_top settles the name and refuses impossible cases, then goes
 * to copy_entry for a copy or move_entry for a move. A move tries a rename first and falls back to
 * copy_node, which reaches the same copy_file and copy_folder as a copy does. Those methods hand
 * their steps to place_entry or place_folder, with steps_for supplying the answers on conflicts,
 * errors and cancel. The lists of folder identities are touched by the working thread alone; the
 * counter keeps its own list.
 */
#include "jobs/copy_job.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/platform/file_error.h"
#include "core/platform/platform.h"
#include "jobs/entry_names.h"

namespace qvl::jobs {
namespace {

using platform::FileStatus;
using platform::FileType;

// A path beyond the system's length limit stays too long however often it is tried.
bool retry_can_help(std::error_code error)
{
    // The answer travels in the StepResult to on_error, which turns it into whether a retry is
    // offered.
    return error != std::errc::filename_too_long;
}

std::string loop_message()
{
    return "File system loop: a link leads back to a folder that contains it";
}

} // namespace

// The callback passes the resolver's reports to add_failure, so they end up among this job's own
// failures.
CopyJob::CopyJob(CopyOptions options, std::shared_ptr<JobQuestions> questions)
    : options_(std::move(options))
    , resolver_(*this, std::move(questions),
                [this](const std::string& entry, const std::string& reason) { add_failure(entry, reason); })
{
}

void CopyJob::execute()
{
    FileStatus destination;
    // This status follows links, so a link to a folder is accepted as the destination. Its device
    // number is also what the counter compares each source with.
    if (const auto error = platform::status(options_.destination, destination)) {
        add_failure(options_.destination, errno_text(error.value()));
        return;
    }
    if (destination.type != FileType::directory) {
        add_failure(options_.destination, errno_text(ENOTDIR));
        return;
    }
    // The totals are counted beside the work rather than before it, so the first files
    // are on their way at once; the progress shows "..." until the count is complete.
    // A move waits for the count before a source goes away (finish_count).
    counter_ = std::jthread([this, device = destination.device] {
        // An exception that left the thread's function would end the whole program, so it is
        // caught here.
        try {
            // The counter and the work both read options_.sources at the same time, so the list
            // must not change while the job runs.
            for (const auto& source : options_.sources) {
                FileStatus st;
                // A move within one file system is a rename: one step, whatever the size.
                if (options_.move && !platform::link_status(source, st) && st.device == device)
                    add_totals(1, 0);
                else
                    count(source, !options_.move);
            }
            set_totals_known();
        } catch (...) {
            // Without totals the progress shows counts only; the work itself goes on.
        }
    });
    // A cancel leaves the loop but still reaches finish_count below; the counter looks at the same
    // flag in each folder it enters, so the wait there stays short.
    for (const auto& source : options_.sources) {
        if (cancel_requested())
            break;
        transfer_top(source);
    }
    finish_count();
}

// May be called any number of times from the working thread: after the first join the thread is no
// longer joinable and the call returns at once. The counter itself must not call it, as a thread
// cannot join itself.
void CopyJob::finish_count()
{
    if (counter_.joinable())
        counter_.join();
}

void CopyJob::count(const std::string& path, bool follow)
{
    FileStatus st;
    // What cannot be looked at adds nothing to the totals and is not reported here; reporting is
    // left to the transfer, which looks at the source again.
    if (follow ? platform::status(path, st) : platform::link_status(path, st))
        return;
    if (st.type != FileType::directory) {
        add_totals(1, st.type == FileType::regular ? st.size : 0);
        return;
    }
    std::vector<Identity> ancestors; // of its own: the copy runs on another thread meanwhile
    // The lambda receives itself as `self`, since a lambda held in an auto variable cannot name
    // itself in its own body.
    auto walk = [&](auto& self, const std::string& folder, const FileStatus& folder_st) -> void {
        const Identity id{folder_st.device, folder_st.inode};
        // Stops link loops. If a/b is a link to a, the walk enters a, finds b with the identity of
        // a among the ancestors and returns. Only the current path is held, so a folder reached by
        // two separate links is counted twice, just as it is copied twice.
        if (cancel_requested() || std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
            return;
        // Subfolders are gathered first and entered after the visit has returned, so visits never
        // nest however deep the tree is.
        std::vector<std::pair<std::string, FileStatus>> subfolders;
        // Status calls relative to the open folder: no path walk per entry.
        platform::visit_entry_status(folder, follow, [&](std::string_view name, const FileStatus& entry) {
            if (entry.type == FileType::directory)
                subfolders.emplace_back(join_path(folder, name), entry);
            else
                add_totals(1, entry.type == FileType::regular ? entry.size : 0);
        });
        ancestors.push_back(id);
        for (const auto& [subfolder, sub_st] : subfolders)
            self(self, subfolder, sub_st);
        ancestors.pop_back();
    };
    walk(walk, path, st);
}

// Handles one selected source. Each refusal adds a failure and returns, so the loop in execute
// goes on with the next source.
void CopyJob::transfer_top(const std::string& source)
{
    set_current_file(source);
    std::string name = options_.name.empty() ? std::string(platform::final_component(source)) : options_.name;
    if (!valid_entry_name(name)) {
        add_failure(source, "This entry cannot be copied or moved by its path");
        return;
    }
    // Two statuses are kept: `entry` describes the source itself, `st` what is to be transferred.
    // They differ only when a link is copied, because then `st` is read again through the link.
    FileStatus entry;
    if (const auto error = platform::link_status(source, entry)) {
        add_failure(source, errno_text(error.value()));
        return;
    }
    FileStatus st = entry;
    if (!options_.move && entry.type == FileType::symlink) {
        if (const auto error = platform::status(source, st)) {
            // A link whose target is missing has nothing to copy; a link loop is a failure.
            if (error != std::errc::no_such_file_or_directory)
                add_failure(source, errno_text(error.value()));
            return;
        }
    }
    const std::string& folder = options_.destination;
    // With the destination inside the source, a copy would go on finding its own output, and a
    // folder cannot be renamed to a place below itself.
    if (st.type == FileType::directory && platform::lies_within(folder, st)) {
        add_failure(source, options_.move ? "Cannot move a folder into itself" : "Cannot copy a folder into itself");
        return;
    }
    FileStatus target;
    // Compares the entries themselves, without following links. Copying a.txt into the folder it
    // already lies in finds itself under that name, so a free name is chosen; a move has nothing
    // to do and is refused.
    if (!platform::link_status(join_path(folder, name), target) && target.same_entry(entry)) {
        if (options_.move) {
            add_failure(source, "The entry is already in the destination folder");
            return;
        }
        // Copying an entry into its own folder makes a second one beside it.
        name = free_name(folder, name, st.type == FileType::directory);
    }
    LocalDestination destination(folder, 0700);
    // A move passes the status of the entry itself, so a link stays a link; a copy passes the
    // followed status, so a link is copied as what it leads to.
    if (options_.move)
        move_entry(source, entry, destination, name);
    else
        copy_entry(source, st, destination, name);
}

// Picks the method by the type in `st`, which must be the followed status. A regular file passes
// on only its path, because copy_file takes a fresh status from the open file.
Outcome CopyJob::copy_entry(const std::string& source, const FileStatus& st, LocalDestination& destination,
                                     const std::string& name)
{
    if (st.type == FileType::regular)
        return copy_file(source, destination, name);
    if (st.type == FileType::directory)
        return copy_folder(source, st, destination, name);
    // Pipes, sockets and devices are left out of a copy; a move recreates them.
    add_files_done(1);
    return Outcome::skipped;
}

// The closures keep references to `source`, `st` and `destination`, so all three must outlive the
// returned steps. This also lets copy_file pass a status that its prepare step fills in later:
// resolve sees the value at the time it runs.
PlacementSteps CopyJob::steps_for(const std::string& source, const FileStatus& st, LocalDestination& destination,
                                  std::function<void()> skipped)
{
    return {.halted = [this] { return cancel_requested(); },
            .resolve = [this, &source, &st, &destination](const ExistingEntry& existing, std::string& name) {
                return resolve_conflict(source, st, destination, name, existing);
            },
            .skipped = std::move(skipped),
            .after_failure = [this, &source](const StepResult& failure) -> std::optional<Outcome> {
                // No outcome means the step is to be tried again; Outcome::failed gives the entry
                // up. A failure that names no entry of its own is put down to the source.
                if (on_error(failure.entry.empty() ? source : failure.entry, failure.message, failure.retry_can_help))
                    return std::nullopt;
                return Outcome::failed;
            }};
}

// Copies one regular file in two steps that share `in` and `st`: prepare opens the source, write
// fills a pending file and installs it under its name. In a move the source is removed after that.
Outcome CopyJob::copy_file(const std::string& source, LocalDestination& destination, const std::string& name,
                                    EntryPlacement placement)
{
    set_current_file(source);
    platform::UniqueFd in;
    FileStatus st;
    EntrySteps steps;
    // The status comes from the open file, so what is copied is what was examined.
    steps.prepare = [&](const std::string& current_name, std::optional<bool> decided_replace) -> StepResult {
        if (const auto error = platform::open_for_reading(source, options_.move, in, st))
            return StepResult::failure(errno_text(error.value()), retry_can_help(error));
        if (st.type == FileType::regular)
            return StepResult::ok();
        // Changed since its folder was read: handle it as what it is now.
        in.reset();
        // `st` is known not to be a regular file here, so copy_entry cannot lead straight back
        // into this method.
        if (!options_.move)
            return StepResult::finish(copy_entry(source, st, destination, current_name));
        // A move recreates links as links, so it needs the status of the entry itself and not the
        // one from the open file. The decision on replacing is carried over, and the target is
        // looked at even if the caller had said that this was unnecessary.
        if (const auto error = platform::link_status(source, st)) {
            add_failure(source, errno_text(error.value()));
            return StepResult::finish(Outcome::failed);
        }
        return StepResult::finish(
            copy_node(source, st, destination, current_name, {.decided_replace = decided_replace, .check_target = true}));
    };
    steps.write = [&](const std::string& current_name, bool replace) {
        StepResult result;
        platform::PendingFile out = destination.create_file(current_name, result);
        if (!out)
            return result;
        // Kept per attempt, so that a failed one can be taken back out of the progress.
        std::uint64_t copied = 0;
        bool cancelled = false;
        const auto error = platform::write_file_copy(in.get(), st, out.fd(), options_.chunk_size, cancel_flag(),
                                                     [this](std::uint64_t n) {
                                                         add_bytes_done(n);
                                                         if (options_.after_chunk)
                                                             options_.after_chunk(n);
                                                     },
                                                     options_.move, copied, cancelled);
        if (cancelled)
            return StepResult::finish(Outcome::cancelled); // `out` goes away unnamed
        // The file is installed only when the write reported no error, so a partly written file
        // does not get the name.
        result = error ? StepResult::failure(error.message()) : destination.install_file(out, current_name, replace);
        if (result.kind != StepResult::Kind::done) {
            // Without this a second attempt would count the same data twice. If 16 MiB were copied
            // before the failure, those 16 MiB are subtracted and the next attempt starts from the
            // earlier figure. It also applies when the install finds the name taken.
            remove_bytes_done(copied);
            return result;
        }
        add_files_done(1);
        // Comes after the successful install, so the source is not removed before the copy has its
        // name.
        if (options_.move)
            remove_moved_source(source, false);
        return result;
    };
    // A skipped file counts as done with its full size, which lets the progress still reach the
    // totals.
    return place_entry(destination, name, steps_for(source, st, destination, [this, &st] {
                           add_files_done(1);
                           add_bytes_done(st.size);
                       }),
                       steps, placement);
}

// Creates the folder or merges into an existing one, copies the entries, then sets the mode and
// times. The three checks at the top keep links from turning the recursion on itself, and they run
// before anything is created.
Outcome CopyJob::copy_folder(const std::string& source, const FileStatus& st, LocalDestination& destination,
                                      std::string name)
{
    const Identity id{st.device, st.inode};
    // If /s holds a link to /d and is copied into /d, following the link finds the new /d/s, which
    // must not be copied again. Identities stay in created_ for the whole job, unlike ancestors_
    // and merging_, which cover only the current path.
    if (created_.count(id))
        return Outcome::skipped; // this job's own output, reached again through a link
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
        add_failure(source, loop_message());
        return Outcome::failed;
    }
    if (std::find(merging_.begin(), merging_.end(), id) != merging_.end()) {
        add_failure(source, "A link leads into the folder this copy is being merged into");
        return Outcome::failed;
    }
    set_current_file(source);
    bool created = false;
    bool through_link = false;
    std::optional<Identity> merged_into;
    // The callback runs for an existing folder that would be merged into. It fills `merged_into`
    // and refuses when that folder is the source itself; an entry that is not a directory itself
    // is a link leading to one.
    const auto placed = place_folder(
        destination, name, steps_for(source, st, destination, {}),
        [&](const ExistingEntry& existing, const std::string& existing_name) {
            through_link = !existing.is_dir;
            const auto same = same_folder_refusal(source, st, destination.path_of(existing_name), merged_into);
            return same ? *same : StepResult::ok();
        },
        created);
    if (placed != Outcome::done)
        return placed;
    // Owner-only while it fills; the source's mode is applied at the end.
    LocalDestination target(destination, name, 0700, !created && through_link);
    // Recorded before the content is copied, because a link inside the source may lead back here.
    if (const auto made = target.identity(); created && made)
        created_.insert(*made);
    if (merged_into)
        merging_.push_back(*merged_into);

    std::vector<platform::DirectoryEntry> entries;
    // Goes false as soon as something could not be transferred. The loop carries on with the other
    // entries, but the folder then ends as failed and a move keeps the source.
    bool complete = true;
    if (const auto error = platform::directory_entries(source, entries)) {
        add_failure(source, error.message());
        complete = false;
    }
    // Pushed only now, after the early returns, and popped after the loop, which is left by break
    // and never by return, so the list stays balanced.
    ancestors_.push_back(id);
    for (const auto& entry : entries) {
        if (cancel_requested())
            break;
        const std::string child = join_path(source, entry.name);
        FileStatus child_st;
        Outcome outcome;
        if (entry.type == FileType::regular) {
            // The folder says it is a regular file: no status call before opening it. In a
            // folder this job has just made nothing can be in the way, except through a
            // race, which the install still notices: no look at the target then.
            outcome = copy_file(child, target, entry.name, {.decided_replace = std::nullopt, .check_target = !created});
        } else if (options_.move) {
            if (const auto error = platform::link_status(child, child_st)) {
                add_failure(child, errno_text(error.value()));
                complete = false;
                continue;
            }
            outcome = copy_node(child, child_st, target, entry.name);
        } else {
            // A failed status has two meanings here: if the link itself can still be read, only
            // its target is missing and it is passed over silently; if not, the entry has gone
            // since the folder was read, which is a failure.
            if (const auto error = platform::status(child, child_st)) {
                FileStatus link;
                if (error == std::errc::no_such_file_or_directory && !platform::link_status(child, link))
                    continue; // a link whose target is missing: nothing to copy
                add_failure(child, errno_text(error.value()));
                complete = false;
                continue;
            }
            outcome = copy_entry(child, child_st, target, entry.name);
        }
        // A skipped entry does not spoil a copy. In a move it still lies in the source folder, so
        // that folder must not be removed.
        if (outcome != Outcome::done && !(outcome == Outcome::skipped && !options_.move))
            complete = false;
        if (outcome == Outcome::cancelled)
            break;
    }
    ancestors_.pop_back();
    if (merged_into)
        merging_.pop_back();

    // After the content, since adding entries changes the folder's times.
    const bool stamp = created || (options_.stamp_merged_folders && merged_into);
    if (const auto error = stamp ? target.stamp(st) : std::error_code())
        add_failure(target.folder(), "Cannot set the folder's permissions or times: " + errno_text(error.value()));
    if (cancel_requested())
        return Outcome::cancelled;
    if (!complete)
        return Outcome::failed;
    if (options_.move)
        remove_moved_source(source, true);
    return Outcome::done;
}

// Only for moves: the write step below removes the source without looking at options_.move. Every
// caller reaches it on a move path, and a new one must do the same.
Outcome CopyJob::copy_node(const std::string& source, const FileStatus& st, LocalDestination& destination,
                                    const std::string& name, EntryPlacement placement)
{
    if (st.type == FileType::regular)
        return copy_file(source, destination, name, placement);
    if (st.type == FileType::directory)
        return copy_folder(source, st, destination, name);

    // A link is recreated as a link; a pipe, socket or device as a node of its kind.
    set_current_file(source);
    EntrySteps steps;
    steps.write = [&](const std::string& current_name, bool replace) {
        if (auto moved = destination.moved())
            return *moved;
        // A name taken without leave to replace is handed back as taken, so it can be treated as a
        // conflict and not as an error.
        if (const auto error = destination.copy_node(source, st, current_name, replace))
            return error == std::errc::file_exists && !replace ? StepResult::taken()
                                                               : StepResult::failure(error.message());
        add_files_done(1);
        remove_moved_source(source, false);
        return StepResult::ok();
    };
    return place_entry(destination, name, steps_for(source, st, destination, [this] { add_files_done(1); }), steps,
                       placement);
}

// Tries to rename the entry as a whole. Only a folder that meets an existing folder is opened up
// and moved piece by piece through move_content, which calls back here for each child.
Outcome CopyJob::move_entry(const std::string& source, const FileStatus& st, LocalDestination& destination,
                            std::string name)
{
    set_current_file(source);
    finish_count(); // a renamed source can no longer be counted
    const PlacementSteps steps = steps_for(source, st, destination, [this] { add_files_done(1); });
    if (st.type != FileType::directory) {
        EntrySteps entry;
        entry.write = [&](const std::string& current_name, bool replace) {
            return rename_into(source, st, destination, current_name, replace);
        };
        // The rename itself refuses a taken name, so nothing is looked up first.
        return place_entry(destination, name, steps, entry, {.decided_replace = false});
    }
    // A folder onto a folder: the content moves in, then the emptied source goes.
    bool merge = false;
    bool made = false;
    bool through_link = false;
    // The last callback renames the folder when the name is free. `merge` is set only when an
    // existing folder was accepted, so done without `merge` means the rename, or the copy in its
    // place, has already finished the work.
    const auto placed = place_folder(
        destination, name, steps,
        [&](const ExistingEntry& existing, const std::string& existing_name) {
            std::optional<Identity> merged_into;
            if (const auto same = same_folder_refusal(source, st, destination.path_of(existing_name), merged_into))
                return *same;
            merge = true;
            through_link = !existing.is_dir;
            return StepResult::ok();
        },
        made,
        [&](const std::string& current_name) { return rename_into(source, st, destination, current_name, false); });
    if (placed != Outcome::done || !merge)
        return placed;
    return move_content(source, destination, name, through_link);
}

// A rename that cannot be done turns into a copy through copy_node, which removes the source
// itself. Permission to replace is carried along as an already decided answer, so the user is not
// asked twice.
StepResult CopyJob::rename_into(const std::string& source, const FileStatus& st, LocalDestination& destination,
                                const std::string& name, bool replace)
{
    if (auto moved = destination.moved())
        return *moved;
    const auto error = destination.rename_here(source, name, replace);
    if (!error) {
        add_files_done(1);
        return StepResult::ok();
    }
    // Across file systems, or a folder that cannot be renamed without risking a
    // replace: copied and then removed.
    if (error == std::errc::cross_device_link || error == FileError::no_safe_rename)
        return StepResult::finish(
            copy_node(source, st, destination, name, replace ? EntryPlacement{true, true} : EntryPlacement{}));
    // Renaming a folder onto one that has content reports "not empty" in place of "exists"; both
    // mean that the name is taken.
    if (!replace && (error == std::errc::file_exists || error == std::errc::directory_not_empty))
        return StepResult::taken();
    return StepResult::failure(error.message());
}

Outcome CopyJob::move_content(const std::string& source, LocalDestination& parent, const std::string& target,
                              bool through_link)
{
    // The names are read in full before the first move, since moving entries out changes the
    // folder being listed.
    std::vector<std::string> names;
    if (const auto error = platform::directory_names(source, names)) {
        add_failure(source, error.message());
        return Outcome::failed;
    }
    // Folders list their names in no fixed order; sorting makes the order of work and of questions
    // predictable.
    std::sort(names.begin(), names.end());
    LocalDestination inside(parent, target, 0700, through_link);
    bool complete = true;
    for (const auto& child_name : names) {
        if (cancel_requested())
            return Outcome::cancelled;
        const std::string child = join_path(source, child_name);
        FileStatus child_st;
        if (const auto error = platform::link_status(child, child_st)) {
            add_failure(child, errno_text(error.value()));
            complete = false;
            continue;
        }
        // Anything but done, a skip included, leaves something behind in the source folder, so it
        // is kept.
        if (move_entry(child, child_st, inside, child_name) != Outcome::done)
            complete = false;
    }
    if (cancel_requested())
        return Outcome::cancelled;
    if (!complete)
        return Outcome::failed;
    remove_moved_source(source, true);
    return Outcome::done;
}

std::optional<StepResult> CopyJob::same_folder_refusal(const std::string& source, const FileStatus& st,
                                                       const std::string& existing, std::optional<Identity>& merged_into)
{
    // Follows links, so a target that is a link to the source folder is recognised as the source
    // too.
    FileStatus followed;
    if (platform::status(existing, followed))
        return std::nullopt;
    if (followed.same_entry(st)) {
        add_failure(source, "The source and the destination are the same folder");
        return StepResult::finish(Outcome::failed);
    }
    merged_into = Identity{followed.device, followed.inode};
    return std::nullopt;
}

// Gives the resolver the facts on both sides. `name` is passed by reference, and the question
// reads it when it is asked, so it shows the path then in dispute.
CopyJob::Resolution CopyJob::resolve_conflict(const std::string& source, const FileStatus& source_st,
                                              LocalDestination& destination, std::string& name,
                                              const ExistingEntry& target)
{
    const bool source_is_dir = source_st.type == FileType::directory;
    // A target without a known time counts as 0, so a source with any later time makes it the
    // older one. Equal times do not count as older.
    const std::int64_t target_modified = target.modified_ns.value_or(0);
    return resolver_.resolve(
        {.source = source,
         .source_is_dir = source_is_dir,
         .target_is_dir = target.is_dir,
         .question =
             [&] {
                 ConflictQuestion question;
                 question.source = source;
                 question.target = destination.path_of(name);
                 question.source_is_dir = source_is_dir;
                 question.target_is_dir = target.leads_to_dir;
                 question.source_size = source_is_dir ? 0 : source_st.size;
                 question.target_size = target.size;
                 question.source_modified_ns = source_st.modified_ns();
                 question.target_modified_ns = target_modified;
                 return question;
             },
         .taken = [&destination](const std::string& candidate) { return destination.taken(candidate); },
         .target_older = [&] { return target_modified < source_st.modified_ns(); }},
        name);
}

// After a cancel no retry is offered, so a cancelled job does not start over on the failed entry.
bool CopyJob::on_error(const std::string& entry, const std::string& message, bool can_retry)
{
    return resolver_.retry_after_error(entry, message, can_retry && !cancel_requested());
}

// Waits for the count first, as a removed source could no longer be counted. A failure is only
// reported: the copy stays in place and the caller's outcome does not change.
void CopyJob::remove_moved_source(const std::string& source, bool is_dir)
{
    finish_count();
    if (const auto error = is_dir ? platform::remove_directory(source) : platform::remove_entry(source))
        add_failure(source, "Copied, but the source could not be removed: " + errno_text(error.value()));
}

} // namespace qvl::jobs
