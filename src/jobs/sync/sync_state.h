#pragma once
// SyncState: what the last synchronization of a pair of folders saw of each entry on
// each side, kept in ~/.qvl/sync/ (one JSON file per pair), so that the next run can
// tell an entry that changed from one that stayed, and a deletion from a new file.

#include "jobs/sync/folder_snapshot.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qvl::sync {

struct SideRecord {
    bool is_dir = false;
    std::uint64_t size = 0;
    // Nothing where the run copied the file there and its time is learnt at the next
    // comparison (a server gives its own time to a file it receives).
    std::optional<std::int64_t> modified;
};

struct PairRecord {
    std::optional<SideRecord> left;
    std::optional<SideRecord> right;
};

class SyncState {
public:
    std::map<std::string, PairRecord> entries; // by path below the compared folders

    const PairRecord* find(const std::string& path) const;
};

// Whether `entry` is what `record` saw: the same kind and size, and the same time at the
// entry's precision (a time not learnt yet is taken as seen).
bool unchanged_since(const SideRecord& record, const SnapshotEntry& entry);

SideRecord record_of(const SnapshotEntry& entry);

// The file that keeps the state of the pair `left` and `right` (the panels' location
// texts, such as "/home/me/site" and "me@host:/var/www") in `folder`.
std::filesystem::path sync_state_path(const std::filesystem::path& folder, const std::string& left,
                                      const std::string& right);
// `home`/.qvl/sync
std::filesystem::path default_sync_state_folder();

// An absent file is an empty state; a damaged one is reported on stdout and read as empty.
SyncState load_sync_state(const std::filesystem::path& file);
// Replaces the file whole (the folder is made when missing); false after a failure,
// which is reported on stdout.
bool save_sync_state(const std::filesystem::path& file, const std::string& left, const std::string& right,
                     const SyncState& state);

} // namespace qvl::sync
