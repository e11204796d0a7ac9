#pragma once
// How two entries of the same name compare, by the time each side gives at its own
// precision: the rules that keep a second comparison from seeing changes that are only
// a server's clock, a listing's minutes, a file system's even seconds or a change of
// daylight-saving time.

#include "jobs/sync/folder_snapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sync {

// What the right side's times are off by: right minus left, in seconds.
struct ClockOffset {
    std::int64_t seconds = 0;
    std::string source; // how it was found, for the preview: "" when none was applied
};

enum class Comparison { same, left_newer, right_newer, differs };

// Whether two times of one file are the same time, given the coarser precision of the
// two and the offset of the right side's clock. A difference of exactly one hour (within
// that precision) is a change of daylight-saving time between two readings, not an edit.
bool same_time(std::optional<std::int64_t> left, std::optional<std::int64_t> right, std::int64_t precision,
               std::int64_t offset = 0);

// Files: by size and time (criterion time), or by size alone. Folders are the same.
// Files of equal size and the same time are the same; otherwise the newer time wins,
// and files whose times are the same (or unknown) but whose sizes differ "differ".
Comparison compare_entries(const SnapshotEntry& left, const SnapshotEntry& right, bool by_time,
                           std::int64_t offset = 0);

// The right side's clock offset as the files of equal size on both sides show it: the
// whole quarter-hours by which most of them differ, when at least three files and more
// than half of them agree on the same nonzero value; nothing otherwise.
std::optional<std::int64_t> offset_from_pairs(const FolderSnapshot& left, const FolderSnapshot& right);

// An offset measured with a probe file: the server's time of a file written now minus
// our clock then, in whole quarter-hours (zones and their summer times move by those);
// a smaller skew is forgiven by the precision.
std::int64_t offset_from_probe(std::int64_t server_time, std::int64_t our_time);

} // namespace qvl::sync
