#pragma once
// Turns one SFTP directory entry (name plus attributes, each possibly absent) into a
// remote FileInfo record. Pure, so every combination of attributes can be tested
// without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/listing/file_info.h"

namespace qvl {

struct SftpEntryAttributes {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mode;
    std::optional<std::uint64_t> modified; // seconds since the Unix epoch
};

// is_dir by the mode's file-type bits, permissions as three octal digits ("---" when
// the mode is absent or zero), size 0 when absent, modified empty when absent or zero.
FileInfo sftp_file_info(std::string_view directory, const SftpEntryAttributes& entry);

// Seconds since the Unix epoch in local time; empty when out of range.
std::optional<LocalDateTime> local_date_time(std::int64_t seconds);

} // namespace qvl
