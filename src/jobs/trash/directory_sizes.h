#pragma once
// The directorysizes file of a trash: the disk space each folder in files/ takes, kept as
// the freedesktop.org Trash layout describes ("<bytes> <info mtime> <name>" per
// line) so that a listing need not walk every tree. It is a cache: an entry whose time
// differs from its info file's is computed anew, and an update that fails is harmless.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "jobs/trash/trash_location.h"

namespace qvl::trash {

struct DirectorySize {
    std::uint64_t bytes = 0;
    std::int64_t info_modified = 0; // the info file's modification time, seconds since the epoch
};

// By the folder's name in files/ (decoded).
using DirectorySizes = std::map<std::string, DirectorySize>;

// The recorded sizes; lines that do not parse are left out.
DirectorySizes read_directory_sizes(const TrashDirectory& trash);
// Replaces the file in one step; false when it could not be written.
bool write_directory_sizes(const TrashDirectory& trash, const DirectorySizes& sizes);

// The size of the folder `name` in files/: the recorded one while it matches the info
// file's time, else measured and put into `sizes` (then `changed` is set).
std::uint64_t directory_size(const TrashDirectory& trash, const std::string& name, DirectorySizes& sizes,
                             bool& changed, const std::function<bool()>& stop = {});

// Measures the folder `name`, just moved into files/, and records it.
void record_directory_size(const TrashDirectory& trash, const std::string& name,
                           const std::function<bool()>& stop = {});
// Drops the record of `name`, which has left files/.
void forget_directory_size(const TrashDirectory& trash, const std::string& name);

} // namespace qvl::trash
