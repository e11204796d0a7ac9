/*
 * Decides whether two entries match by allowing for coarse timestamps, a shifted clock and a
 * one-hour jump, and derives that clock shift either from a probe or from a vote among matching
 * files. Both derivations share the rounding to quarter-hours, and their result is passed back in
 * as the offset that is subtracted from right-hand times.
 */
#include "jobs/sync/entry_comparison.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qvl::sync {

namespace {

constexpr std::int64_t quarter_hour = 15 * 60;
constexpr std::int64_t hour = 60 * 60;

// Rounds to the nearest step, with halves away from zero. Integer division truncates toward zero,
// so negatives are rounded by magnitude: 3700 gives 4150 / 900 = 4, or 3600, and -500 gives -(950
// / 900) = -1, or -900.
std::int64_t round_to_quarter_hours(std::int64_t seconds)
{
    const std::int64_t half = quarter_hour / 2;
    return (seconds >= 0 ? (seconds + half) / quarter_hour : -((-seconds + half) / quarter_hour)) * quarter_hour;
}

// Times read at `precision` are truncated to it (a LIST line drops the seconds), so two
// readings of one time lie less than one step apart.
bool within(std::int64_t difference, std::int64_t precision)
{
    // Strictly less: at precision 60 a difference of 59 matches and 60 does not. A precision of 0
    // counts as 1, which demands equal seconds.
    return std::llabs(difference) < std::max<std::int64_t>(precision, 1);
}

} // namespace

bool same_time(std::optional<std::int64_t> left, std::optional<std::int64_t> right, std::int64_t precision,
               std::int64_t offset)
{
    if (!left || !right)
        return false;
    const std::int64_t difference = (*right - offset) - *left;
    // The second test works in both directions. At precision 60, a difference of -3630 leaves 3630
    // - 3600 = 30 and matches.
    return within(difference, precision) || within(std::llabs(difference) - hour, precision);
}

Comparison compare_entries(const SnapshotEntry& left, const SnapshotEntry& right, bool by_time, std::int64_t offset)
{
    if (left.is_dir && right.is_dir)
        return Comparison::same;
    if (left.is_dir != right.is_dir)
        return Comparison::differs;
    const std::int64_t precision = std::max(left.precision, right.precision);
    if (!by_time)
        return left.size == right.size ? Comparison::same : Comparison::differs;
    if (same_time(left.modified, right.modified, precision, offset))
        return left.size == right.size ? Comparison::same : Comparison::differs;
    // With one time missing there is no telling which is newer, so the pair differs even at equal
    // size. With both missing, size alone decides.
    if (!left.modified || !right.modified)
        return left.size == right.size && !left.modified && !right.modified ? Comparison::same : Comparison::differs;
    return *left.modified > *right.modified - offset ? Comparison::left_newer : Comparison::right_newer;
}

std::optional<std::int64_t> offset_from_pairs(const FolderSnapshot& left, const FolderSnapshot& right)
{
    std::map<std::int64_t, std::size_t> votes;
    std::size_t pairs = 0;
    for (const SnapshotEntry& entry : left.entries) {
        if (entry.is_dir || !entry.modified)
            continue;
        const SnapshotEntry* other = right.find(entry.path);
        if (!other || other->is_dir || other->size != entry.size || !other->modified)
            continue;
        ++pairs;
        ++votes[round_to_quarter_hours(*other->modified - *entry.modified)];
    }
    // Also makes sure votes isn't empty, so best below points at a real element.
    if (pairs < 3)
        return std::nullopt;
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // A strict majority is needed: 2 votes of 4 give 4 <= 4 and no offset, 3 of 4 give 6 and pass.
    if (best->first == 0 || best->second * 2 <= pairs)
        return std::nullopt;
    return best->first;
}

std::int64_t offset_from_probe(std::int64_t server_time, std::int64_t our_time)
{
    return round_to_quarter_hours(server_time - our_time);
}

} // namespace qvl::sync
