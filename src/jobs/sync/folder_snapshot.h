#pragma once
// FolderSnapshot: one side of a folder comparison, a tree read once into entries named
// by their path below the compared folder, each with the precision its time is given
// to. Read from a local folder or over a job's own connection to a server; a folder
// that cannot be read (gone, unreadable) is noted as a problem and the rest is read.

#include "core/connection/remote_connection.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::sync {

struct SnapshotEntry {
    std::string path; // below the compared folder, names joined by '/'; native bytes
    bool is_dir = false;
    bool is_link = false; // a link not followed: listed, never copied
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified; // seconds since the Unix epoch (UTC)
    // Seconds the time is exact to: 1; 2 on FAT; 60 from an FTP LIST line; 86400 for
    // a LIST line that gives a date alone.
    std::int64_t precision = 1;
};

struct SnapshotProblem {
    std::string path; // below the compared folder; empty for the folder itself
    std::string reason;
};

struct FolderSnapshot {
    std::vector<SnapshotEntry> entries; // sorted bytewise by path
    std::vector<SnapshotProblem> problems;
    // Where the times come from, for the preview: "seconds", "2 seconds", "minutes".
    std::string precision_text = "seconds";

    const SnapshotEntry* find(std::string_view path) const;
    void sort();
};

struct WalkOptions {
    bool subfolders = true;
    bool follow_links = false; // local links: followed for what they lead to
    std::string include;       // masks of file names taken ("*.html;*.css"); empty: all
    std::string exclude;       // masks of file and folder names left out
    bool case_sensitive_masks = false;
};

// Reads the local folder `root`. Stops early, with what it read, once `cancel` is set.
FolderSnapshot snapshot_local(const std::string& root, const WalkOptions& options, const std::atomic<bool>& cancel);

// Reads the folder `root` of a connected server.
FolderSnapshot snapshot_remote(RemoteConnection& remote, const std::string& root, const WalkOptions& options,
                               const std::atomic<bool>& cancel);
// The same, the folders shared out over several connections to the server: the first is
// connected, the others are opened by the walk (one the server refuses is left out).
FolderSnapshot snapshot_remote(std::span<RemoteConnection* const> connections, const std::string& root,
                               const WalkOptions& options, const std::atomic<bool>& cancel);

// The instant of a remote listing's local time. The hour that a change of
// daylight-saving time repeats is ambiguous; the comparison forgives that hour.
std::optional<std::int64_t> listing_instant(const std::optional<LocalDateTime>& time);

// `relative` joined to `root` with one '/'.
std::string joined_path(std::string_view root, std::string_view relative);

} // namespace qvl::sync
