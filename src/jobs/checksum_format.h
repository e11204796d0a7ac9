#pragma once
// Checksum lines in the GNU coreutils format: "HASH  name" (text) or "HASH *name"
// (binary). A name holding a backslash, newline or carriage return is escaped and the line
// starts with a backslash. Tagged lines "SHA256 (name) = HASH" are read as well.

#include <optional>
#include <string>
#include <string_view>

#include "jobs/hashing.h"

namespace qvl::jobs {

// One line, ending with "\n".
std::string format_checksum_line(std::string_view hex, std::string_view name);

// The name as a checksum line or report shows it, and whether it needed escaping.
std::string escape_checksum_name(std::string_view name, bool& escaped);

struct ParsedChecksumLine {
    std::string hex; // lower case
    std::string name;
    bool binary = false;
    std::optional<HashAlgorithm> algorithm; // named by a tagged line
};

// One line without its line break (a trailing "\r" is ignored). Nothing for a line that is
// not a checksum line; blank and "#" comment lines are for the caller to skip.
std::optional<ParsedChecksumLine> parse_checksum_line(std::string_view line);

} // namespace qvl::jobs
