#pragma once
// Reads the reply of the FTP command LIST into remote FileInfo records: Unix long
// listings (with both date forms, links and device nodes) and DOS-style lines. Pure
// text work, no network: the server's bytes are untrusted, and a line that cannot be
// read is skipped alone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/listing/file_info.h"

namespace qvl {

// The lines of a listing in order, each without its line ending (LF or CR LF).
std::vector<std::string_view> split_listing_lines(std::string_view listing);

// Seconds since the Unix epoch, now; the reference for dates that omit their year.
std::int64_t ftp_listing_now();

// One line of `directory`'s listing, or nothing for a line that is no entry (a total,
// an unknown layout, a file whose size is not a number). "." and ".." are read as
// records; the session leaves them out of its listing. The name is taken
// from its column of the original line, spaces and tabs kept; a link "name -> target"
// gives "name" with permissions beginning "l". Dates are read as UTC; a date without
// a year lies within the twelve months before `now`.
std::optional<FileInfo> parse_ftp_list_line(std::string_view line, std::string_view directory,
                                            std::int64_t now = ftp_listing_now());

// Every readable line of a listing, in order.
std::vector<FileInfo> parse_ftp_listing(std::string_view listing, std::string_view directory,
                                        std::int64_t now = ftp_listing_now());

} // namespace qvl
