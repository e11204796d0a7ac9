#pragma once
// One loop for putting an entry into a destination folder, local or on a server: look
// the name up, settle a conflict through the ConflictResolver, make or write the entry,
// and ask whether to retry after an error. The copy and the transfer job put all their
// files, links and folders through it; what differs between a local folder and one on
// a server stands behind Destination, what differs between the kinds of source in the
// steps each job passes in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/conflict_resolution.h"

namespace qvl::jobs {

// How the placing of one entry ended.
enum class Outcome { done, skipped, failed, cancelled };

// What stands at a name in a destination folder.
struct ExistingEntry {
    bool is_dir = false;       // the entry itself is a folder (a link to one is not)
    bool leads_to_dir = false; // a folder, or a link that leads to one
    std::uint64_t size = 0;    // of what it leads to
    std::optional<std::int64_t> modified_ns; // absent where a listing does not tell
};

// How one step of placing an entry ended.
struct StepResult {
    enum class Kind {
        done,       // go on
        name_taken, // something took the name meanwhile: look again and ask
        failed,     // `message` says why; a retry may help unless `retry_can_help` is false
        finished,   // the placing ends with `outcome`, everything reported already
    };
    Kind kind = Kind::done;
    std::string message;
    bool retry_can_help = true;
    Outcome outcome = Outcome::done;
    std::string entry; // what a failure is about, where that is not the source

    static StepResult ok() { return {}; }
    static StepResult taken() { return {Kind::name_taken, {}, true, Outcome::done, {}}; }
    static StepResult failure(std::string message, bool retry_can_help = true, std::string entry = {})
    {
        return {Kind::failed, std::move(message), retry_can_help, Outcome::failed, std::move(entry)};
    }
    static StepResult finish(Outcome outcome) { return {Kind::finished, {}, true, outcome, {}}; }
};

// A folder that entries are put into: a local one or one on a server.
class Destination {
public:
    virtual ~Destination() = default;

    // What stands at `name`; nothing when the name is free.
    virtual std::optional<ExistingEntry> look_up(const std::string& name) = 0;
    // Whether `name` is in use, for free names.
    virtual bool taken(const std::string& name) = 0;
    // Makes the folder `name`; name_taken when something stands there already.
    virtual StepResult make_folder(const std::string& name) = 0;
    // Gives the temporary `temp`, written beside `name`, that name: replacing what
    // stands there only with `replace`, else name_taken when something does.
    virtual StepResult install(const std::string& temp, const std::string& name, bool replace) = 0;
    // Removes the temporary `temp` of a write that did not finish.
    virtual void discard(const std::string& temp) = 0;

    const std::string& folder() const { return folder_; }
    std::string path_of(std::string_view name) const;
    // A fresh temporary path for writing `name` (see core/temp_name.h).
    virtual std::string temporary_for(std::string_view name) const;

protected:
    explicit Destination(std::string folder) : folder_(std::move(folder)) {}

private:
    std::string folder_;
};

// What the loop asks of the job while it places one entry.
struct PlacementSteps {
    // True once the job is to stop.
    std::function<bool()> halted;
    // Settles the conflict with `existing` at `name` (a rename changes `name`).
    std::function<ConflictResolution(const ExistingEntry& existing, std::string& name)> resolve;
    // Counts an entry the user chose to skip (may be empty).
    std::function<void()> skipped;
    // After a failed step: reports it or asks whether to retry. Nothing: retry;
    // else the outcome to end with.
    std::function<std::optional<Outcome>(const StepResult& failure)> after_failure;
};

// The steps of placing a file, a link or a special file.
struct EntrySteps {
    // At the start of every round, before the name is looked at: the source is opened
    // and examined anew (may be empty). Gets the name and the answer the round will use.
    std::function<StepResult(const std::string& name, std::optional<bool> decided_replace)> prepare;
    // Writes the entry at `name`, replacing what stands there only with `replace`.
    std::function<StepResult(const std::string& name, bool replace)> write;
};

struct EntryPlacement {
    // When given, the first round takes this answer without looking at the name.
    std::optional<bool> decided_replace;
    // False: nothing can stand at the name (a folder this job has just made), so the
    // first round does not look; a race still shows as name_taken.
    bool check_target = true;
};

// Places one entry at `name` in `destination`.
Outcome place_entry(Destination& destination, std::string name, const PlacementSteps& steps,
                    const EntrySteps& entry, EntryPlacement placement = {});

// Makes the folder `name` in `destination`, or takes the folder standing there to merge
// into after `merge` agrees (a merge that fails ends with its outcome). On done, `name`
// is the folder's name and `made` tells whether it is new. `make`, when given, puts the
// folder at a free name in place of the destination's make_folder (a move renames it
// there); name_taken from it means something took the name meanwhile.
Outcome place_folder(Destination& destination, std::string& name, const PlacementSteps& steps,
                     const std::function<StepResult(const ExistingEntry& existing, const std::string& name)>& merge,
                     bool& made, const std::function<StepResult(const std::string& name)>& make = {});

} // namespace qvl::jobs
