#pragma once
// The path of a remote entry: the listed folder, a slash and the entry's name, with
// doubled slashes reduced so that "/" and "dir/" get no second slash.

#include <string>
#include <string_view>

namespace qvl {

// "{directory}/{name}", then every "//" replaced by "/" in one scan from the left,
// without overlap ("///" becomes "//").
std::string remote_entry_path(std::string_view directory, std::string_view name);

// The folder of a remote path: the text before its last slash, "/" for an entry of the
// root, "" for a bare name. Remote paths use "/" whatever the local system does.
std::string remote_folder_of(std::string_view path);
// The name in a remote path: the text after its last slash ("" when it ends in one).
std::string_view remote_name_of(std::string_view path);

} // namespace qvl
