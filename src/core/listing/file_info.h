#pragma once
// FileInfo, the record of one directory entry that the local listing, the remote
// listings and the panels share.

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/local_date_time.h"

// "%Y-%m-%d %H:%M": seconds dropped, not rounded.
std::string format_modified(const LocalDateTime& time);

// One directory entry. Local records fill extension and icon; remote ones set remote.
struct FileInfo {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<LocalDateTime> modified;
    std::string permissions;
    std::string extension;
    std::string icon;
    bool remote = false;
    // Remote listings only: the entry is a symbolic link (its other fields describe
    // what it leads to, where the server could tell), and where it points as listed.
    bool is_link = false;
    std::string link_target;
};
