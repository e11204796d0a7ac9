/*
 * Turns two folder snapshots into an ordered list of proposed actions, and later into the record
 * the next run compares against. plan_sync pairs the entries by path, sets aside what lies below
 * unread folders, and hands each remaining pair to a Planner, which weighs links, case clashes,
 * entry kinds, the last run's record and the chosen criterion, in that order. state_after must get
 * the same snapshots and plan, because it looks up again the entries the actions refer to. It
 * records a copied file's target without a time, and only_on_one_side relies on that to tell a
 * deletion from a copy that never arrived.
 */
#include "jobs/sync/sync_plan.h"

#include "jobs/name_matcher.h"

#include <algorithm>
#include <map>
#include <set>

namespace qvl::sync {

namespace {

// Points into the snapshots' own entry vectors, so these must outlive the map and must not be
// sorted or grown meanwhile.
struct Sides {
    const SnapshotEntry* left = nullptr;
    const SnapshotEntry* right = nullptr;
};

// The paths of both snapshots in order, with what each side has.
std::map<std::string, Sides> union_of(const FolderSnapshot& left, const FolderSnapshot& right)
{
    // One element per path means one decision per path. Left a.txt and b.txt with right b.txt and
    // c.txt give three elements: a.txt without a right side, b.txt with both, c.txt without a left
    // side.
    std::map<std::string, Sides> paths;
    for (const SnapshotEntry& entry : left.entries)
        paths[entry.path].left = &entry;
    for (const SnapshotEntry& entry : right.entries)
        paths[entry.path].right = &entry;
    return paths;
}

// Paths whose case-folded form stands for other names on the other side: a case-only
// rename, or a side that ignores case. Neither name may be copied over nor deleted.
std::map<std::string, std::string> case_clashes(const FolderSnapshot& left, const FolderSnapshot& right)
{
    // Folded path, then the exact spellings on the left (first) and on the right (second).
    std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> folded;
    for (const SnapshotEntry& entry : left.entries)
        folded[jobs::fold_case(entry.path)].first.insert(entry.path);
    for (const SnapshotEntry& entry : right.entries)
        folded[jobs::fold_case(entry.path)].second.insert(entry.path);
    std::map<std::string, std::string> clashes; // path -> the names it clashes with
    for (const auto& [key, names] : folded) {
        // Equal sets mean that each spelling has its exact partner: A.txt and a.txt on both sides
        // pair up by themselves. A single name has nothing to clash with. Left Readme.txt against
        // right readme.txt goes on, and so do A.txt and a.txt on the left with neither on the
        // right.
        if (names.first == names.second || (names.first.size() + names.second.size()) < 2)
            continue;
        std::set<std::string> all = names.first;
        all.insert(names.second.begin(), names.second.end());
        if (all.size() < 2)
            continue;
        // plan_sync looks clashes up by exact path, so each spelling gets its own element naming
        // the others: Readme.txt maps to "readme.txt" and readme.txt to "Readme.txt", which ends
        // as two conflicts in the plan.
        for (const std::string& path : all) {
            std::string others;
            for (const std::string& other : all) {
                if (other == path)
                    continue;
                others += others.empty() ? "" : ", ";
                others += other;
            }
            clashes[path] = others;
        }
    }
    return clashes;
}

// Decides one path per plan() call and gathers the outcome in plan_, as an action or as one more
// in its count of same entries. The options, last state and content check are held by reference
// and must outlive it. take() moves the plan out, so it has to be the last call.
class Planner {
public:
    Planner(const SyncOptions& options, const SyncState& last, const ContentCheck& content)
        : options_(options), last_(last), content_(content)
    {
    }

    // The first matching test ends the call. Links and clashes are tested before anything that can
    // copy or delete, so such a path never gets that far.
    void plan(const std::string& path, const Sides& sides, const std::string* clash)
    {
        const SnapshotEntry* l = sides.left;
        const SnapshotEntry* r = sides.right;
        // At least one side must be set, which union_of ensures; with both null this would
        // dereference a null pointer.
        const bool is_dir = (l ? l : r)->is_dir;
        if ((l && l->is_link) || (r && r->is_link))
            return add(SyncActionKind::skip, path, is_dir, 0, "a link, not followed", false);
        if (clash)
            return add(SyncActionKind::conflict, path, is_dir, 0, "names differ only in case: " + *clash, false);
        if (l && r && l->is_dir != r->is_dir)
            return add(SyncActionKind::conflict, path, false, 0, "a folder on one side, a file on the other", false);
        // Two folders match by existing; their times are not compared, since what they hold has
        // paths of its own. A folder on one side alone goes on to the code below.
        if (l && r && l->is_dir) {
            ++plan_.same;
            return;
        }
        // Null when the last run left no record of this path; the entries alone then decide.
        const PairRecord* record = last_.find(path);
        // one_way thinks in source and target, so right to left passes the entries swapped and
        // to_right as false.
        if (options_.direction == SyncDirection::both_ways)
            both_ways(path, l, r, record);
        else if (options_.direction == SyncDirection::left_to_right)
            one_way(path, l, r, record, true);
        else
            one_way(path, r, l, record, false);
    }

    SyncPlan take() { return std::move(plan_); }
    void skip(const std::string& path, bool is_dir, std::string reason)
    {
        add(SyncActionKind::skip, path, is_dir, 0, std::move(reason), false);
    }

private:
    static const char* side(bool left) { return left ? "left" : "right"; }

    void add(SyncActionKind kind, const std::string& path, bool is_dir, std::uint64_t size, std::string reason,
             bool checked)
    {
        plan_.actions.push_back({kind, path, is_dir, size, std::move(reason), checked});
    }
    // A folder counts as 0 bytes because SyncRunJob sums the sizes of its actions into the total
    // it reports progress against.
    void copy(bool to_right, const SnapshotEntry& from, std::string reason, bool checked = true)
    {
        add(to_right ? SyncActionKind::copy_right : SyncActionKind::copy_left, from.path, from.is_dir,
            from.is_dir ? 0 : from.size, std::move(reason), checked);
    }
    void remove(bool on_right, const SnapshotEntry& entry, std::string reason, bool checked)
    {
        add(on_right ? SyncActionKind::delete_right : SyncActionKind::delete_left, entry.path, entry.is_dir, 0,
            std::move(reason), checked);
    }

    // The comparison of two files by the chosen criterion, left against right.
    Comparison compare(const SnapshotEntry& l, const SnapshotEntry& r, std::string& why)
    {
        // Pass the left entry first whatever the direction: the result names a side, and the clock
        // offset is right minus left. After a content check without a match, `why` holds either
        // "contents differ" or the check's reason for not finding out. one_way and both_ways tell
        // these apart by the text, so it must change in all three places together.
        switch (options_.criterion) {
        case SyncCriterion::size:
            // Equal sizes settle it whatever the times; compare_entries is asked only when the
            // sizes differ.
            return l.size == r.size ? Comparison::same : compare_entries(l, r, true, options_.clock_offset);
        case SyncCriterion::content: {
            // Different sizes already prove different contents, so the check, which may have to
            // read both files, is spared.
            if (l.size == r.size && content_) {
                const auto equal = content_(l.path, why);
                if (!equal)
                    return Comparison::differs;
                if (*equal)
                    return Comparison::same;
                why = "contents differ";
            }
            // Time only picks the newer side here and cannot make the files equal. Two 500-byte
            // files with equal times but other bytes come out as same by time and are returned as
            // differs.
            const Comparison by_time = compare_entries(l, r, true, options_.clock_offset);
            return by_time == Comparison::same ? Comparison::differs : by_time;
        }
        case SyncCriterion::modification_time:
            break;
        }
        return compare_entries(l, r, true, options_.clock_offset);
    }

    // Missing knowledge counts as changed: without a record or an entry the answer is false.
    static bool unchanged(const std::optional<SideRecord>& record, const SnapshotEntry* entry)
    {
        return record && entry && unchanged_since(*record, *entry);
    }

    void one_way(const std::string& path, const SnapshotEntry* source, const SnapshotEntry* target,
                 const PairRecord* record, bool to_right)
    {
        const char* from = side(to_right);
        const char* to = side(!to_right);
        if (source && !target)
            return copy(to_right, *source, std::string(source->is_dir ? "folder only on the " : "only on the ") + from);
        // Nothing at the source: the target entry is an extra. Without delete_extras it is still
        // listed, as a skip, so that the user sees it.
        if (!source) {
            const std::string reason = std::string("only on the ") + to;
            if (options_.delete_extras)
                return remove(to_right, *target, reason, true);
            return add(SyncActionKind::skip, path, target->is_dir, 0, reason, false);
        }
        // Records are kept by left and right, so the direction picks the half that belongs to the
        // source. If both halves still hold there is nothing to do, even where the two files'
        // times differ from each other.
        if (record && unchanged(to_right ? record->left : record->right, source) &&
            unchanged(to_right ? record->right : record->left, target)) {
            ++plan_.same;
            return;
        }
        // With the target unchanged, the source must be what no longer matches its record, as the
        // case above has returned. It is copied even if its time is older than the target's, as
        // with a file restored from a backup. The other criteria go on to the comparison.
        if (record && options_.criterion == SyncCriterion::modification_time &&
            unchanged(to_right ? record->right : record->left, target))
            return copy(to_right, *source, std::string("changed on the ") + from + " since the last run");
        std::string why;
        const Comparison result = to_right ? compare(*source, *target, why) : compare(*target, *source, why);
        // compare() answers in left and right; these two lines turn that into source and target.
        // From right to left, right_newer means that the source is newer.
        const bool source_newer = result == (to_right ? Comparison::left_newer : Comparison::right_newer);
        const bool target_newer = result == (to_right ? Comparison::right_newer : Comparison::left_newer);
        if (result == Comparison::same) {
            ++plan_.same;
        } else if (source_newer) {
            copy(to_right, *source, std::string("newer on the ") + from);
        } else if (target_newer) {
            // Replacing a newer file is what a mirror does, but it loses an edit: shown,
            // not ticked.
            copy(to_right, *source, std::string("newer on the ") + to + ": not ticked", false);
        } else if (!why.empty() && why != "contents differ") {
            // The content check could not answer, so the target is not replaced on a guess.
            add(SyncActionKind::skip, path, false, 0, why, false);
        } else {
            // The files differ but neither is newer. The direction settles it in favour of the
            // source, where both_ways reports a conflict.
            copy(to_right, *source, why.empty() ? "sizes differ" : why);
        }
    }

    void only_on_one_side(const std::string& path, const SnapshotEntry& entry, bool on_left, const PairRecord* record)
    {
        const char* here = side(on_left);
        const char* there = side(!on_left);
        // Without a record both are empty, and the entry is copied as new.
        const auto& record_here = record ? (on_left ? record->left : record->right) : std::nullopt;
        const auto& record_there = record ? (on_left ? record->right : record->left) : std::nullopt;
        // The other side had it when the last run ended (and it had arrived there):
        // it was deleted there since.
        if (record_there && (record_there->is_dir || record_there->modified)) {
            // A delete is proposed only for an entry untouched since the last run. If it was
            // edited here and deleted there, either choice would lose something, so that becomes a
            // conflict.
            if (unchanged(record_here, &entry)) {
                const std::string reason = std::string("deleted on the ") + there + " since the last run";
                return remove(!on_left, entry, options_.delete_extras ? reason : reason + ": not ticked",
                              options_.delete_extras);
            }
            return add(SyncActionKind::conflict, path, entry.is_dir, 0,
                       std::string("changed on the ") + here + ", deleted on the " + there + " since the last run",
                       false);
        }
        // Also reached when the record holds no time for the other side's file, as state_after
        // leaves it after a copy. If a.txt was to go to the right and is not there now, it is
        // copied again, not deleted on the left.
        copy(on_left, entry, std::string(entry.is_dir ? "folder only on the " : "only on the ") + here);
    }

    void both_ways(const std::string& path, const SnapshotEntry* l, const SnapshotEntry* r, const PairRecord* record)
    {
        if (!r)
            return only_on_one_side(path, *l, true, record);
        if (!l)
            return only_on_one_side(path, *r, false, record);
        std::string why;
        // Telling which side changed takes both halves; with one missing, the comparison further
        // down decides.
        if (record && record->left && record->right) {
            const bool left_changed = !unchanged(record->left, l);
            const bool right_changed = !unchanged(record->right, r);
            if (!left_changed && !right_changed) {
                ++plan_.same;
                return;
            }
            if (left_changed && right_changed) {
                // The same edit may have been made on both sides, so a conflict is reported only
                // if the files still differ.
                if (compare(*l, *r, why) == Comparison::same) {
                    ++plan_.same;
                    return;
                }
                return add(SyncActionKind::conflict, path, false, 0, "changed on both sides since the last run", false);
            }
            // The side that changed wins, whichever file has the later time.
            return copy(left_changed, left_changed ? *l : *r,
                        std::string("changed on the ") + side(left_changed) + " since the last run");
        }
        switch (compare(*l, *r, why)) {
        case Comparison::same:
            ++plan_.same;
            return;
        case Comparison::left_newer:
            return copy(true, *l, "newer on the left");
        case Comparison::right_newer:
            return copy(false, *r, "newer on the right");
        case Comparison::differs:
            break;
        }
        // Neither side is newer, so no direction can be preferred. Any other text in `why` is the
        // content check's own reason and is shown as it is.
        if (why.empty())
            why = "same time, different sizes";
        else if (why == "contents differ")
            why = "same time, different contents";
        add(SyncActionKind::conflict, path, false, 0, why, false);
    }

    const SyncOptions& options_;
    const SyncState& last_;
    const ContentCheck& content_;
    SyncPlan plan_;
};

bool is_delete(SyncActionKind kind)
{
    return kind == SyncActionKind::delete_left || kind == SyncActionKind::delete_right;
}

} // namespace

std::size_t SyncPlan::changes() const
{
    return static_cast<std::size_t>(std::count_if(actions.begin(), actions.end(), [](const SyncAction& action) {
        return action.kind != SyncActionKind::conflict && action.kind != SyncActionKind::skip;
    }));
}

SyncPlan plan_sync(const FolderSnapshot& left, const FolderSnapshot& right, const SyncOptions& options,
                   const SyncState& last, const ContentCheck& content)
{
    const auto clashes = case_clashes(left, right);
    // Below a folder that could not be read, absent entries prove nothing: no action.
    std::vector<std::pair<std::string, std::string>> unread; // folder, why
    for (const auto* side : {&left, &right})
        for (const SnapshotProblem& problem : side->problems)
            if (!problem.path.empty())
                unread.emplace_back(problem.path, std::string("the ") + (side == &left ? "left" : "right") +
                                                      " folder " + problem.path + " could not be read");
    Planner planner(options, last, content);
    for (const auto& [path, sides] : union_of(left, right)) {
        // The added slash keeps siblings apart: an unread docs blocks docs and docs/a.txt, but not
        // docs2/a.txt. One side's unread folder blocks the entries of both, since a file seen on
        // the left would otherwise look deleted or missing on the right.
        const auto blocked = std::find_if(unread.begin(), unread.end(), [&path](const auto& folder) {
            return path == folder.first || path.starts_with(folder.first + "/");
        });
        if (blocked != unread.end()) {
            planner.skip(path, (sides.left ? sides.left : sides.right)->is_dir, blocked->second);
            continue;
        }
        const auto clash = clashes.find(path);
        planner.plan(path, sides, clash == clashes.end() ? nullptr : &clash->second);
    }
    SyncPlan plan = planner.take();
    // A folder is deleted after what it holds: its key sorts after every path below it.
    const auto key = [](const SyncAction& action) {
        return is_delete(action.kind) && action.is_dir ? action.path + "/\xff\xff" : action.path;
    };
    std::stable_sort(plan.actions.begin(), plan.actions.end(),
                     [&](const SyncAction& a, const SyncAction& b) { return key(a) < key(b); });
    return plan;
}

SyncState state_after(const FolderSnapshot& left, const FolderSnapshot& right, const SyncPlan& plan,
                      const SyncState& last)
{
    std::map<std::string, const SyncAction*> actions;
    for (const SyncAction& action : plan.actions)
        actions[action.path] = &action;
    SyncState state;
    for (const auto& [path, sides] : union_of(left, right)) {
        const auto found = actions.find(path);
        const SyncAction* action = found == actions.end() ? nullptr : found->second;
        // A path without an earlier record gets none now either. Recording what was seen would
        // make an unresolved difference look agreed, and the next run would count it as the same.
        if (action && (!action->checked || action->kind == SyncActionKind::conflict ||
                       action->kind == SyncActionKind::skip)) {
            // Left as it was: the next run compares against the last agreed state.
            if (const PairRecord* before = last.find(path))
                state.entries[path] = *before;
            continue;
        }
        PairRecord record;
        if (sides.left)
            record.left = record_of(*sides.left);
        if (sides.right)
            record.right = record_of(*sides.right);
        if (action) {
            switch (action->kind) {
            case SyncActionKind::copy_right:
                // A 120-byte file copied to the right is recorded there as 120 bytes with no time,
                // because the time it gets on arrival is not known from the snapshots.
                record.right = SideRecord{sides.left->is_dir, record.left->size, std::nullopt};
                break;
            case SyncActionKind::copy_left:
                record.left = SideRecord{sides.right->is_dir, record.right->size, std::nullopt};
                break;
            case SyncActionKind::delete_left:
            case SyncActionKind::delete_right:
                // Continues the loop over the paths, not the switch, so a deleted path keeps no
                // record and counts as new if it turns up again.
                continue;
            default:
                break;
            }
        }
        state.entries[path] = record;
    }
    return state;
}

std::string action_label(SyncActionKind kind)
{
    switch (kind) {
    case SyncActionKind::copy_right:
        return "copy →";
    case SyncActionKind::copy_left:
        return "copy ←";
    case SyncActionKind::delete_left:
        return "delete left";
    case SyncActionKind::delete_right:
        return "delete right";
    case SyncActionKind::conflict:
        return "conflict";
    case SyncActionKind::skip:
        break;
    }
    return "skip";
}

} // namespace qvl::sync
