#pragma once
// The mounted file systems, who owns an entry and the disk space a tree takes: what
// placing an entry in the trash of its own file system needs to know.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace qvl::platform {

// The folders file systems are mounted on, each once, in the order the system lists
// them (/proc/self/mountinfo on Linux).
std::error_code mount_points(std::vector<std::string>& points);

// The folder that the mount holding the existing folder `folder` is mounted on, with
// every link on the way resolved: the longest mount point that `folder` lies in, or,
// where the system lists no mounts, the last ancestor on the same device.
std::error_code mount_top_directory(const std::string& folder, std::string& top);

// The absolute path of the existing `path` with every link, "." and ".." resolved.
std::error_code resolved_path(const std::string& path, std::string& out);

// The user id this process acts as.
std::uint32_t effective_user_id();

// The user who owns the entry `path` itself (a link is not followed).
std::error_code entry_owner(const std::string& path, std::uint32_t& owner);

// The disk space, in bytes, that the entry `path` and, for a folder, everything below it
// take, as allocated blocks (what `du -B1` counts); links are counted themselves, never
// followed. Entries that cannot be looked at are left out. Stops early, with
// std::errc::operation_canceled, once `stop` says so.
std::error_code disk_usage(const std::string& path, std::uint64_t& bytes, const std::function<bool()>& stop = {});

} // namespace qvl::platform
