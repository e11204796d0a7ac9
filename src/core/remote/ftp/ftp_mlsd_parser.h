#pragma once
// Reads the reply of the FTP command MLSD (RFC 3659: "fact=value;...; name" lines)
// into remote FileInfo records: exact names, types, sizes and UTC times. Pure text
// work on untrusted bytes; a line that cannot be read is skipped alone.

#include <optional>
#include <string_view>
#include <vector>

#include "core/listing/file_info.h"

namespace qvl {

// One line, or nothing for the lines typed as the folder itself or its parent (cdir,
// pdir) and unreadable lines. A line named "." or ".." of another type is read as a
// record; the session leaves it out of its listing.
std::optional<FileInfo> parse_mlsd_line(std::string_view line, std::string_view directory);

std::vector<FileInfo> parse_mlsd_listing(std::string_view listing, std::string_view directory);

} // namespace qvl
