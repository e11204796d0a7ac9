#pragma once
// The plan of a batch rename in one folder: each entry's new name from the rules (mask,
// search and replace, change of case), the reasons a new name cannot be used, and the
// order of the renames, with a temporary name wherever entries swap or go round a cycle
// (a -> b, b -> a), so that no rename ever needs to replace an entry.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/rename/rename_mask.h"

namespace qvl::jobs {

enum class CaseChange { unchanged, lower, upper, first_upper };

struct RenameRules {
    std::string mask = "[N].[E]";
    RenameCounter counter;
    // Every occurrence of `search` in the masked name becomes `replace`; with `regex`,
    // `search` is a PCRE2 expression and `replace` may hold $1 ... $9 (and $0, $$).
    std::string search;
    std::string replace;
    bool regex = false;
    CaseChange case_change = CaseChange::unchanged;
};

// One selected entry, as the panel lists it.
struct RenameEntry {
    std::string name; // native bytes
    bool is_dir = false;
    std::optional<LocalDateTime> modified;
};

// `text` with its case changed; ICU maps valid UTF-8, other bytes stay as they are.
// first_upper lower-cases the name and upper-cases its first letter.
std::string change_case(std::string_view text, CaseChange change);

// The rules, compiled once (the expression of a regex search) and applied to each entry.
class RenameRulesApplier {
public:
    explicit RenameRulesApplier(const RenameRules& rules);
    ~RenameRulesApplier();
    RenameRulesApplier(const RenameRulesApplier&) = delete;
    RenameRulesApplier& operator=(const RenameRulesApplier&) = delete;

    // Why the rules cannot be applied (an invalid expression); empty when they can.
    const std::string& error() const { return error_; }
    // The new name of the entry at `index` in the batch.
    std::string new_name(const RenameEntry& entry, std::size_t index) const;

private:
    struct Regex;
    RenameRules rules_;
    RenameMask mask_;
    std::unique_ptr<Regex> regex_;
    std::string error_;
};

// An entry's old and new name (the same when it keeps its name).
struct RenamePair {
    std::string from;
    std::string to;
};

struct PlannedRename {
    RenamePair names;
    std::string conflict; // why `to` cannot be used; empty when it can
};

// One rename in the folder. A temporary name is one of the entry's own, hidden and
// made by set_aside_name; the entry holds it only between its two steps.
struct RenameStep {
    std::size_t entry = 0; // index into the plan's renames
    std::string from;
    std::string to;
    // Steps of one group depend on each other: in a chain each frees the name the next
    // takes; a cycle's first step sets an entry aside under a temporary name, its last
    // gives that entry its new name.
    std::size_t group = 0;
    bool to_temporary = false;
    bool from_temporary = false;
};

struct RenamePlan {
    std::vector<PlannedRename> renames;
    std::vector<RenameStep> steps; // empty unless runnable()
    std::size_t conflicts = 0;
    std::size_t changes = 0; // entries whose name changes

    bool runnable() const { return conflicts == 0 && changes > 0; }
};

// The longest name local folders and servers take, in bytes.
constexpr std::size_t default_name_max = 255;

// Plans `pairs` in a folder whose entries are `folder_names` (the batch's own among
// them or not). Checked for each new name, in this order: empty; "/" or NUL; "." or
// ".."; longer than `name_max` bytes; given to two entries; taken by an entry that is
// not in the batch.
RenamePlan plan_renames(std::vector<RenamePair> pairs, const std::vector<std::string>& folder_names,
                        std::size_t name_max = default_name_max);

// The old and new names of `entries` under `rules` (empty when the rules have an error).
std::vector<RenamePair> renamed_pairs(const std::vector<RenameEntry>& entries, const RenameRulesApplier& rules);

} // namespace qvl::jobs
