#pragma once
// Every call that differs between operating systems lives behind this header, so a
// port touches platform_<os>.cpp only. Paths are native byte strings.

#include <string>

namespace qvl::platform {

// The user's home directory: $HOME, else the password database. Empty when unknown.
std::string home_directory();

} // namespace qvl::platform
