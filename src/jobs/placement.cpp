#include "jobs/placement.h"

#include "core/platform/temp_name.h"
#include "jobs/entry_names.h"

namespace qvl::jobs {
namespace {

// Settles a conflict the loop met. Nothing: go on with `replace`; else how to end.
// A rename, which changes `name`, ends the round with a look at the new name.
enum class Settled { replace, rename, ended };

Settled settle(const ExistingEntry& existing, std::string& name, const PlacementSteps& steps, Outcome& outcome)
{
    switch (steps.resolve(existing, name)) {
    case ConflictResolution::rename: return Settled::rename;
    case ConflictResolution::cancel: outcome = Outcome::cancelled; return Settled::ended;
    case ConflictResolution::skip:
        if (steps.skipped)
            steps.skipped();
        outcome = Outcome::skipped;
        return Settled::ended;
    case ConflictResolution::replace: return Settled::replace;
    }
    return Settled::ended;
}

} // namespace

std::string Destination::path_of(std::string_view name) const
{
    return join_path(folder_, name);
}

std::string Destination::temporary_for(std::string_view name) const
{
    return join_path(folder_, partial_name(name));
}

Outcome place_entry(Destination& destination, std::string name, const PlacementSteps& steps,
                    const EntrySteps& entry, EntryPlacement placement)
{
    for (;;) {
        if (steps.halted())
            return Outcome::cancelled;
        StepResult result = entry.prepare ? entry.prepare(name, placement.decided_replace) : StepResult::ok();
        if (result.kind == StepResult::Kind::done) {
            bool replace = false;
            if (placement.decided_replace) {
                replace = *placement.decided_replace;
                placement.decided_replace.reset();
            } else if (const auto existing = placement.check_target ? destination.look_up(name) : std::nullopt) {
                Outcome ended = Outcome::skipped;
                switch (settle(*existing, name, steps, ended)) {
                case Settled::rename: continue;
                case Settled::ended: return ended;
                case Settled::replace: replace = true; break;
                }
            }
            result = entry.write(name, replace);
        }
        switch (result.kind) {
        case StepResult::Kind::done: return Outcome::done;
        case StepResult::Kind::finished: return result.outcome;
        case StepResult::Kind::name_taken: placement.check_target = true; continue;
        case StepResult::Kind::failed: break;
        }
        if (const auto ended = steps.after_failure(result))
            return *ended;
    }
}

Outcome place_folder(Destination& destination, std::string& name, const PlacementSteps& steps,
                     const std::function<StepResult(const ExistingEntry& existing, const std::string& name)>& merge,
                     bool& made, const std::function<StepResult(const std::string& name)>& make)
{
    made = false;
    for (;;) {
        if (steps.halted())
            return Outcome::cancelled;
        StepResult result;
        if (const auto existing = destination.look_up(name)) {
            if (existing->leads_to_dir) {
                // A folder onto a folder: the two merge.
                result = merge(*existing, name);
                if (result.kind == StepResult::Kind::done)
                    return Outcome::done;
            } else {
                Outcome ended = Outcome::skipped;
                if (settle(*existing, name, steps, ended) == Settled::rename)
                    continue;
                // A folder never replaces a file: the resolver refuses that, so a
                // "replace" cannot stand here.
                return ended == Outcome::cancelled ? Outcome::cancelled : Outcome::skipped;
            }
        } else {
            result = make ? make(name) : destination.make_folder(name);
            if (result.kind == StepResult::Kind::done) {
                made = true;
                return Outcome::done;
            }
        }
        if (result.kind == StepResult::Kind::finished)
            return result.outcome;
        if (result.kind == StepResult::Kind::name_taken)
            continue;
        if (const auto ended = steps.after_failure(result))
            return *ended;
    }
}

} // namespace qvl::jobs
