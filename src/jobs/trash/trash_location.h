#pragma once
// Which trash folder an entry goes to, in the freedesktop.org layout that desktops share:
// the home trash for entries on its own file system, else the trash at the top
// of the entry's mount; and the trash folders there are, for listing them.

#include <string>
#include <vector>

#include "core/platform/result.h"
#include "jobs/trash/trash_error.h"

namespace qvl::trash {

// One trash folder, with its files/ and info/ subfolders.
struct TrashDirectory {
    std::string path;          // the trash folder itself, absolute
    std::string top_directory; // the top folder of its mount for a mount trash; empty for the home trash

    bool is_home() const { return top_directory.empty(); }
    std::string files_folder() const { return path + "/files"; }
    std::string info_folder() const { return path + "/info"; }
    bool operator==(const TrashDirectory&) const = default;
};

// $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash where XDG_DATA_HOME is unset, empty
// or relative. Never a relative path: no_data_home when HOME is not absolute either.
Result<std::string, TrashFailure> home_trash_path();

// The home trash, made where missing (with any missing parents) with mode 0700, and its
// files/ and info/ as well. Refused (trash_unusable) when the trash, files/ or info/ is a
// symbolic link or not a folder.
Result<TrashDirectory, TrashFailure> open_home_trash();

// The trash of the mount whose top folder is `top`: $top/.Trash/$uid where $top/.Trash
// is a folder (not a link) with the sticky bit and $top/.Trash/$uid is ours or can be
// made; else $top/.Trash-$uid, made with mode 0700 where missing and refused when it is a
// link, not a folder or not ours. Failure is always no_trash_here, with the reason as
// its cause: the caller asks whether to delete instead and never falls back silently.
Result<TrashDirectory, TrashFailure> open_mount_trash(const std::string& top);

// The trash for entries of the existing folder `folder`: the home trash when the folder
// is on the home trash's file system, else its mount's trash (open_mount_trash). Made
// where missing.
Result<TrashDirectory, TrashFailure> trash_for_folder(const std::string& folder);

// The mount trash for the entries of `folder`, whatever file system the home trash is
// on; for a folder whose rename to the home trash crossed mounts of one device.
Result<TrashDirectory, TrashFailure> mount_trash_for_folder(const std::string& folder);

// Checks that an existing trash may be read and changed: the trash, files/ and info/ are
// folders, not links; a mount trash lies where its top folder says and is ours.
Result<void, TrashFailure> check_trash(const TrashDirectory& trash);

// The trash folders that exist: the home trash and the trashes at the top of every
// mounted file system, none made. A trash that is a link or otherwise unusable is left
// out and reported in `problems`.
std::vector<TrashDirectory> existing_trashes(std::vector<TrashFailure>& problems);

} // namespace qvl::trash
