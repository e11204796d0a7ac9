#pragma once
// Native byte strings (paths, names) in JSON files, whose text is UTF-8: valid UTF-8 is
// kept as text, anything else as hex, so that it comes back byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace qvl::config {

bool valid_utf8(std::string_view text);
std::string to_hex(std::string_view bytes);
// Nothing when `hex` is not an even run of lower-case hex digits.
std::optional<std::string> from_hex(std::string_view hex);

} // namespace qvl::config
