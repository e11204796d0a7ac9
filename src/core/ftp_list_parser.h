#pragma once
// Reads the reply of the FTP command LIST in the Unix long-listing layout into remote
// FileInfo records. Pure text work, no network: the server's bytes are untrusted.

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/file_manager.h"

namespace qvl {

// A kept line whose size field is not a whole number; the text names the line.
class FtpListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lines of a listing in order, each without its line ending (LF or CR LF).
std::vector<std::string_view> split_listing_lines(std::string_view listing);

// One line of `directory`'s listing. Fields are split at runs of white space; a line
// of fewer than nine fields gives nothing. Field 1 is the permissions, field 5 the
// size (0 for a directory), fields 9 onward the name joined by single spaces.
// Throws FtpListError when a non-directory line's size is not a whole number.
std::optional<FileInfo> parse_ftp_list_line(std::string_view line, std::string_view directory);

// Every line of a listing, in order; throws FtpListError as above.
std::vector<FileInfo> parse_ftp_listing(std::string_view listing, std::string_view directory);

} // namespace qvl
