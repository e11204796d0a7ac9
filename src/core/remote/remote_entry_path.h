#pragma once
// The path of a remote entry: the listed folder, a slash and the entry's name, with
// doubled slashes reduced so that "/" and "dir/" get no second slash.

#include <string>
#include <string_view>

namespace qvl {

// "{directory}/{name}", then every "//" replaced by "/" in one scan from the left,
// without overlap ("///" becomes "//").
std::string remote_entry_path(std::string_view directory, std::string_view name);

} // namespace qvl
