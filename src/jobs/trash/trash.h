#pragma once
// The trash in the freedesktop.org layout that every Linux desktop shares: moving entries in,
// and listing, restoring and removing them, over the home trash and the trashes at the
// top of every mounted file system. Damaged data (an info file without its entry, an
// entry without its info, an info file that does not parse, a trash that is a link) is
// reported and left as it is: nothing here ever removes what it cannot account for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/local_date_time.h"
#include "core/platform/result.h"
#include "jobs/trash/trash_error.h"
#include "jobs/trash/trash_location.h"

namespace qvl::trash {

// One entry in a trash.
struct TrashItem {
    TrashDirectory trash;      // the trash that holds it
    std::string name;          // its name in files/; its info file is info/<name>.trashinfo
    std::string original_path; // absolute: where it was and returns to
    std::optional<LocalDateTime> deletion_date;
    bool is_dir = false;
    // A file's length, a folder's disk space (as directorysizes records it), in bytes.
    std::uint64_t size = 0;

    // The entry itself, files/<name>.
    std::string path() const { return trash.files_folder() + "/" + name; }
};

struct TrashListing {
    std::vector<TrashItem> items;
    // Damaged data and unreadable trashes found on the way, each with its path.
    std::vector<TrashFailure> problems;
};

// Moves the entry `path` (a link itself, not what it leads to) into the trash of its
// file system by renaming it: the home trash on the home trash's file system, else the
// trash at the top of its mount. The info file is written first and removed again when
// the move fails. Fails with no_trash_here (trash_unusable for a home trash that is a
// link) when no trash can take it: the caller asks whether to delete it instead. `stop`
// may cut short measuring a folder for directorysizes.
Result<TrashItem, TrashFailure> move_to_trash(const std::string& path, const std::function<bool()>& stop = {});

// Every item of the home trash and of the trashes of all mounted file systems.
TrashListing list_trash();
// The items of one trash.
TrashListing read_trash(const TrashDirectory& trash);

// What restore does when something stands at the item's original path.
enum class RestoreConflict {
    report,  // fail with place_taken and change nothing, so the caller can ask
    rename,  // restore beside it under a free name ("name (2)")
    replace, // move what stands there to the trash, then restore
};

// Moves `item` back to its original path, read anew from its info file, making missing
// parent folders; returns the path it now has. Refuses (path_refused) a Path with a ".."
// component and, for a mount trash, one that would lead outside the mount's top folder,
// links on the way included. The info file goes once the entry is back.
Result<std::string, TrashFailure> restore(const TrashItem& item, RestoreConflict conflict = RestoreConflict::report);

// Removes `item` and then its info file.
Result<void, TrashFailure> delete_permanently(const TrashItem& item);

// Removes every item of `trashes`. Damaged data stays; it is reported with the items
// that could not be removed. `stop` ends the work between two entries.
std::vector<TrashFailure> empty_trash(const std::vector<TrashDirectory>& trashes,
                                      const std::function<bool()>& stop = {});
// The same for every trash there is: the home trash and those of all mounts.
std::vector<TrashFailure> empty_trash(const std::function<bool()>& stop = {});

} // namespace qvl::trash
