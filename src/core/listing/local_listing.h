#pragma once
// The listing of a local folder: its entries read with their status, put in listing
// order (folders first, then by name) and handed out one at a time. FileManager makes
// its records from these entries and the panels their rows, each taking only what it
// shows, so no listing holds more than one record per entry.

#include "core/listing/file_info.h"
#include "core/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvl {

// One entry of a local folder as the listing hands it out, with links followed. The
// name is valid only while the entry is being visited.
struct LocalEntry {
    std::string_view name;
    platform::FileType type = platform::FileType::other;
    std::uint64_t size = 0;   // of a regular file; 0 for anything else
    LocalDateTime modified;   // local time, to the microsecond
    std::uint32_t mode = 0;   // permission, set-id and sticky bits

    bool is_dir() const { return type == platform::FileType::directory; }
};

// Lists the folder `path`: tells `expect` how many entries follow, then hands each to
// `visit` in listing order. Names beginning with "." appear only with `include_hidden`;
// entries whose status cannot be read are left out. A missing path or a file lists as
// an empty folder. The result is empty on success, else the reason of the failure,
// which can come after some entries were visited. Exceptions from `expect` or `visit`
// pass through.
std::optional<std::string> list_local_folder(const std::string& path, bool include_hidden,
                                             const std::function<void(std::size_t)>& expect,
                                             const std::function<void(const LocalEntry&)>& visit);

} // namespace qvl
