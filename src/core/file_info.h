#pragma once
// FileInfo, the record of one directory entry that the local listing, the remote
// listings and the panels share, and LocalDateTime, the modification time it carries.

#include <cstdint>
#include <optional>
#include <string>

// A calendar date and time of day in local time, to the microsecond, without a zone.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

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
