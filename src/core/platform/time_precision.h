#pragma once
// How exactly a file system keeps modification times, for comparisons that must not see
// a change where the file system only rounded a time.

#include <cstdint>
#include <string>

namespace qvl::platform {

// Seconds the file system holding `path` keeps modification times to: 2 for the FAT
// family, which stores even seconds only; 1 elsewhere (and where it cannot be told).
std::int64_t file_time_precision(const std::string& path);

} // namespace qvl::platform
