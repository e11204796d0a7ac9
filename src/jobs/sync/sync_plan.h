#pragma once
// plan_sync: the actions that make two folder trees the same, each with its reason, for
// the user to see and tick before anything runs. Deletes only ever name an entry the
// snapshots listed; names that differ only in case are never deleted but listed as
// conflicts; links are listed, never copied.

#include "jobs/sync/entry_comparison.h"
#include "jobs/sync/folder_snapshot.h"
#include "jobs/sync/sync_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sync {

enum class SyncDirection { left_to_right, right_to_left, both_ways };
enum class SyncCriterion { modification_time, size, content };

struct SyncOptions {
    SyncDirection direction = SyncDirection::left_to_right;
    SyncCriterion criterion = SyncCriterion::modification_time;
    bool delete_extras = false; // delete what is only on the target (in both ways: what the other side deleted)
    std::int64_t clock_offset = 0; // right minus left, seconds
};

enum class SyncActionKind { copy_right, copy_left, delete_left, delete_right, conflict, skip };

struct SyncAction {
    SyncActionKind kind = SyncActionKind::skip;
    std::string path; // below the compared folders
    bool is_dir = false;
    std::uint64_t size = 0; // bytes a copy moves
    std::string reason;
    bool checked = false; // ticked in the preview; conflicts and skips never are
};

// Whether two files of equal size hold the same bytes (criterion content); nothing when
// that could not be found out (the reason is in `why`).
using ContentCheck = std::function<std::optional<bool>(const std::string& path, std::string& why)>;

struct SyncPlan {
    std::vector<SyncAction> actions; // in path order; deletes of folders after what they hold
    std::size_t same = 0;            // entries found the same (or unchanged since the last run)

    // Actions that would change something (copies and deletes), ticked or not.
    std::size_t changes() const;
};

// `last` is the state the last run of this pair left (empty on the first).
SyncPlan plan_sync(const FolderSnapshot& left, const FolderSnapshot& right, const SyncOptions& options,
                   const SyncState& last, const ContentCheck& content = {});

// The state to keep once the ticked actions of `plan` have run: what the snapshots saw,
// with each copy's target taken as its source (its time learnt at the next comparison)
// and each delete's entry gone. Entries whose action was not ticked keep what was seen.
SyncState state_after(const FolderSnapshot& left, const FolderSnapshot& right, const SyncPlan& plan,
                      const SyncState& last);

// "copy →", "copy ←", "delete left", "delete right", "conflict", "skip"
std::string action_label(SyncActionKind kind);

} // namespace qvl::sync
