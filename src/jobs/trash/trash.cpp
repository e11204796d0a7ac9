/*
 * Moves entries into a trash, lists them, puts them back and removes them for good, keeping three
 * things in step: the entry in files/, its info file and, for a folder, its line in
 * directorysizes. The info file is the first to come and goes after the entry has left, so an
 * interruption leaves an info file without an entry rather than an entry nobody can place.
 * move_to_trash resolves the path, picks a trash and renames into it; restore reverses this and
 * may itself call move_to_trash to clear the target. Listing and emptying both go through
 * read_trash, which collects problems beside the items instead of stopping at the first.
 */
#include "jobs/trash/trash.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <utility>

#include "core/platform/file_systems.h"
#include "core/platform/platform.h"
#include "jobs/entry_names.h"
#include "jobs/trash/directory_sizes.h"
#include "jobs/trash/trash_info.h"

namespace qvl::trash {
namespace {

using platform::FileStatus;
using platform::FileType;

std::optional<LocalDateTime> local_now()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    LocalDateTime now;
    // When the time cannot be converted, the entry is still trashed, just without a deletion date.
    if (!platform::to_local_time(seconds, 0, now))
        return std::nullopt;
    return now;
}

// An entry on its way to the trash: its absolute path with the links of its folder
// resolved, so that a mount trash can record it below its top folder.
struct Entry {
    std::string path;
    std::string folder;
    std::string name;
    FileStatus status; // of the entry itself
};

// Resolves the folder but not the last component, so that a symbolic link is trashed itself and
// not what it points to.
Result<Entry, TrashFailure> entry_at(const std::string& path)
{
    std::string clean = path;
    // A trailing slash would make the system follow a link and would hide the name:
    // "/home/me/docs/" becomes "/home/me/docs". The size test leaves "/" as it is, to be refused
    // below.
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    Entry entry;
    entry.name = std::string(platform::final_component(clean));
    if (entry.name.empty() || entry.name == "." || entry.name == ".." || entry.name == "/")
        return failure(trash_failure(std::make_error_code(std::errc::invalid_argument), path));
    // A bare name such as "notes" has no folder part and is taken from the current directory.
    const std::string folder = platform::folder_of(clean);
    if (auto error = platform::resolved_path(folder.empty() ? std::string(".") : folder, entry.folder))
        return failure(trash_failure(error, path));
    entry.path = platform::join_path(entry.folder, entry.name);
    if (auto error = platform::link_status(entry.path, entry.status))
        return failure(trash_failure(error, path));
    return entry;
}

// Reserves a name by writing the info file, then renames the entry to that name in files/. A
// failed rename returns before keep() is reached, so the reservation is given up.
Result<TrashItem, TrashFailure> move_into(const TrashDirectory& trash, const Entry& entry,
                                          const std::function<bool()>& stop)
{
    FileStatus trash_status;
    if (auto error = platform::status(trash.path, trash_status))
        return failure(trash_failure(error, trash.path));
    // The trash cannot take itself, its own content or a folder that holds it.
    if (entry.status.same_entry(trash_status) || platform::lies_within(entry.folder, trash_status)
        || (entry.status.type == FileType::directory && platform::lies_within(trash.path, entry.status)))
        return failure(trash_failure(TrashError::holds_trash, entry.path));

    const TrashInfo info{path_value(trash, entry.path), local_now()};
    unsigned first = 1;
    // Another writer may take a name between the check and the move: go on after it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto reservation = InfoReservation::create(trash, entry.name, info, first);
        if (!reservation)
            return failure(reservation.error());
        const std::string target = platform::join_path(trash.files_folder(), reservation->name());
        // The last argument forbids replacing: a name already used in files/ comes back as
        // file_exists instead of being overwritten.
        const auto error = platform::rename_at(platform::no_folder, entry.path, platform::no_folder, target, false);
        if (error == std::errc::file_exists) {
            // Resuming after the number just tried avoids picking the same name again: if number 3
            // was taken, the next search starts at 4.
            first = reservation->number() + 1;
            continue;
        }
        if (error)
            return failure(trash_failure(error, entry.path));
        // From here on the info file must stay, since it is the only record of where the moved
        // entry came from.
        reservation->keep();

        TrashItem item{trash, reservation->name(), entry.path, info.deletion_date,
                       entry.status.type == FileType::directory, entry.status.size};
        // The rename has already succeeded, so trouble with the size is not reported as a failure.
        // record_directory_size returns nothing, so the file is read back; if the folder has no
        // record there, the size from its own status stays.
        if (item.is_dir) {
            record_directory_size(trash, item.name, stop);
            const auto sizes = read_directory_sizes(trash);
            if (const auto found = sizes.find(item.name); found != sizes.end())
                item.size = found->second.bytes;
        }
        return item;
    }
    return failure(trash_failure(TrashError::no_free_name, trash.path));
}

// Where an item listed with `info` came from, for showing it: its restore path where
// that is allowed, else what the Path says (restore refuses it).
std::string shown_location(const TrashDirectory& trash, const TrashInfo& info)
{
    if (auto location = original_location(trash, info))
        return *location;
    if (trash.is_home() || info.path.front() == '/')
        return info.path;
    // A mount trash may hold a path relative to its top folder: with the top "/media/disk",
    // "docs/a" is shown as "/media/disk/docs/a".
    return platform::join_path(trash.top_directory, info.path);
}

bool ends_with_info_suffix(const std::string& name)
{
    // The name must be longer than the suffix, since a file called just ".trashinfo" would give an
    // item with an empty name.
    return name.size() > info_suffix.size() && name.ends_with(info_suffix);
}

// Removes the entry, then its info file, then a folder's size record. An entry or info file that
// is already gone counts as removed, so a removal that was cut short can be run again to finish
// it.
Result<void, TrashFailure> remove_item(const TrashItem& item, const std::function<bool()>& stop)
{
    if (auto checked = check_trash(item.trash); !checked)
        return checked;
    const std::string path = item.path();
    FileStatus st;
    auto error = platform::link_status(path, st);
    bool was_dir = false;
    if (!error) {
        // Noted now because the type can no longer be asked for once the entry is gone.
        was_dir = st.type == FileType::directory;
        std::string failed_entry;
        if (was_dir) {
            platform::RemovalHooks hooks;
            hooks.stop = stop;
            error = platform::remove_tree(path, failed_entry, hooks);
        } else {
            error = platform::remove_entry(path);
        }
        // For a folder, failed_entry can name the entry inside it that could not be removed, which
        // tells the user more than the folder's own path. A stop also arrives here as an error and
        // so leaves the info file in place.
        if (error && !platform::is_absent(error))
            return failure(trash_failure(error, failed_entry.empty() ? path : failed_entry));
    } else if (!platform::is_absent(error)) {
        return failure(trash_failure(error, path));
    }
    // The info file goes last: while any of the entry is left, it can still be restored.
    const std::string info_path = info_file_path(item.trash, item.name);
    if (auto info_error = platform::remove_entry(info_path); info_error && !platform::is_absent(info_error))
        return failure(trash_failure(info_error, info_path));
    if (was_dir)
        forget_directory_size(item.trash, item.name);
    return {};
}

} // namespace

Result<TrashItem, TrashFailure> move_to_trash(const std::string& path, const std::function<bool()>& stop)
{
    auto entry = entry_at(path);
    if (!entry)
        return failure(entry.error());
    auto trash = trash_for_folder(entry->folder);
    if (!trash)
        return failure(trash.error());
    // Only a cross-device failure in the home trash leads to a second try; every other failure
    // goes back to the caller as it is.
    auto moved = move_into(*trash, *entry, stop);
    // One device mounted twice (a bind mount) looks like the home trash's file system,
    // yet a rename between the two mounts fails: the entry's own mount trash takes it.
    if (!moved && trash->is_home() && moved.error().code == std::errc::cross_device_link) {
        auto mount_trash = mount_trash_for_folder(entry->folder);
        if (!mount_trash)
            return failure(mount_trash.error());
        return move_into(*mount_trash, *entry, stop);
    }
    return moved;
}

// Works in two passes: the info files give the items, then the names in files/ show which entries
// have no info file. A problem with one entry is noted and the listing goes on; only a failed
// check of the trash or an unreadable info folder ends it early.
TrashListing read_trash(const TrashDirectory& trash)
{
    TrashListing listing;
    if (auto checked = check_trash(trash); !checked) {
        listing.problems.push_back(checked.error());
        return listing;
    }
    std::vector<platform::DirectoryEntry> infos;
    if (auto error = platform::directory_entries(trash.info_folder(), infos)) {
        listing.problems.push_back(trash_failure(error, trash.info_folder()));
        return listing;
    }
    auto sizes = read_directory_sizes(trash);
    bool sizes_changed = false;
    std::set<std::string> with_info;
    for (const auto& info_entry : infos) {
        if (!ends_with_info_suffix(info_entry.name))
            continue; // not an info file (a partial one being written, say)
        std::string name = info_entry.name.substr(0, info_entry.name.size() - info_suffix.size());
        // Added before the info file is parsed, so an entry whose info file is damaged is reported
        // once and not also as having none.
        with_info.insert(name);
        auto info = read_trash_info(trash, name);
        if (!info) {
            listing.problems.push_back(info.error());
            continue;
        }
        TrashItem item{trash, std::move(name), shown_location(trash, *info), info->deletion_date, false, 0};
        FileStatus st;
        // Looks at the entry itself, so a link whose destination is gone is still listed as an
        // item.
        if (auto error = platform::link_status(item.path(), st)) {
            listing.problems.push_back(platform::is_absent(error)
                                           ? trash_failure(TrashError::entry_missing, info_file_path(trash, item.name))
                                           : trash_failure(error, item.path()));
            continue;
        }
        item.is_dir = st.type == FileType::directory;
        // directory_size may measure the folder and update `sizes`; the flag gathers such changes
        // over the whole loop for a single write at the end.
        item.size = item.is_dir ? directory_size(trash, item.name, sizes, sizes_changed) : st.size;
        listing.items.push_back(std::move(item));
    }
    std::vector<std::string> names;
    if (auto error = platform::directory_names(trash.files_folder(), names))
        listing.problems.push_back(trash_failure(error, trash.files_folder()));
    std::set<std::string> in_files;
    for (auto& name : names) {
        if (!with_info.contains(name))
            listing.problems.push_back(
                trash_failure(TrashError::info_missing, platform::join_path(trash.files_folder(), name)));
        in_files.insert(std::move(name));
    }
    // Drops the records of folders that are no longer in files/, so the cache does not keep
    // growing. erase returns the next iterator, which is why the loop header does not advance it.
    for (auto it = sizes.begin(); it != sizes.end();) {
        if (in_files.contains(it->first)) {
            ++it;
        } else {
            it = sizes.erase(it);
            sizes_changed = true;
        }
    }
    if (sizes_changed)
        write_directory_sizes(trash, sizes);
    return listing;
}

TrashListing list_trash()
{
    TrashListing all;
    // existing_trashes puts its own problems straight into the result, ahead of those of the
    // single trashes.
    for (const auto& trash : existing_trashes(all.problems)) {
        auto one = read_trash(trash);
        std::move(one.items.begin(), one.items.end(), std::back_inserter(all.items));
        std::move(one.problems.begin(), one.problems.end(), std::back_inserter(all.problems));
    }
    return all;
}

// Everything that can refuse the move is checked before the entry is touched, and the final rename
// never overwrites. The info file and size record are dropped only after that rename has
// succeeded.
Result<std::string, TrashFailure> restore(const TrashItem& item, RestoreConflict conflict)
{
    if (auto checked = check_trash(item.trash); !checked)
        return failure(checked.error());
    const std::string source = item.path();
    auto info = read_trash_info(item.trash, item.name);
    if (!info) {
        // A missing info file gets its own error, naming the entry, because without it there is no
        // place to return to; other read errors pass through unchanged.
        if (platform::is_absent(info.error().code))
            return failure(trash_failure(TrashError::info_missing, source));
        return failure(info.error());
    }
    auto location = original_location(item.trash, *info);
    if (!location)
        return failure(location.error());
    std::string target = std::move(*location);
    FileStatus entry;
    if (auto error = platform::link_status(source, entry))
        return failure(platform::is_absent(error)
                           ? trash_failure(TrashError::entry_missing, info_file_path(item.trash, item.name))
                           : trash_failure(error, source));
    const bool is_dir = entry.type == FileType::directory;

    const std::string folder = platform::folder_of(target);
    // Below the top folder by the text is not enough: a link on the way could lead
    // elsewhere. The folders that exist are checked as they are, before any is made
    // and again once all are there.
    FileStatus top;
    // The home trash is exempt because its items may come from anywhere. `top` stays unset for it,
    // so the second check below must test is_home() again.
    if (!item.trash.is_home()) {
        if (auto error = platform::status(item.trash.top_directory, top))
            return failure(trash_failure(error, item.trash.top_directory));
        if (!platform::lies_within(folder, top))
            return failure(trash_failure(TrashError::path_refused, target));
    }
    if (auto error = platform::make_directories(folder))
        return failure(trash_failure(error, folder));
    if (!item.trash.is_home() && !platform::lies_within(folder, top))
        return failure(trash_failure(TrashError::path_refused, target));

    if (platform::entry_exists(target)) {
        switch (conflict) {
        case RestoreConflict::report:
            return failure(trash_failure(TrashError::place_taken, target));
        case RestoreConflict::rename:
            // Only the last component changes; the folder stays the one checked above.
            target = platform::join_path(folder, jobs::free_name(folder, platform::final_component(target), is_dir));
            break;
        case RestoreConflict::replace:
            // The rename below does not replace, so the place must be empty first. If the old
            // entry cannot be trashed, the restore ends here with both entries where they were.
            if (auto moved = move_to_trash(target); !moved)
                return failure(moved.error());
            break;
        }
    }
    // Something may have appeared at the target since the check above; file_exists then gives
    // place_taken, the same error as for a place found taken at once.
    if (auto error = platform::rename_at(platform::no_folder, source, platform::no_folder, target, false))
        return failure(error == std::errc::file_exists ? trash_failure(TrashError::place_taken, target)
                                                       : trash_failure(error, target));
    // The entry is back; an info file that cannot go shows later as one without its entry.
    platform::remove_entry(info_file_path(item.trash, item.name));
    if (is_dir)
        forget_directory_size(item.trash, item.name);
    return target;
}

Result<void, TrashFailure> delete_permanently(const TrashItem& item)
{
    // Passes an empty stop function, so the removal cannot be cancelled halfway.
    return remove_item(item, {});
}

// Goes on after a failed item, so one entry that cannot be removed does not keep the rest in the
// trash. Entries without a readable info file are not in listing.items and are therefore reported
// but not removed.
std::vector<TrashFailure> empty_trash(const std::vector<TrashDirectory>& trashes, const std::function<bool()>& stop)
{
    std::vector<TrashFailure> failures;
    for (const auto& trash : trashes) {
        auto listing = read_trash(trash);
        std::move(listing.problems.begin(), listing.problems.end(), std::back_inserter(failures));
        for (const auto& item : listing.items) {
            // A stop returns the failures gathered so far; what was already removed stays removed.
            if (stop && stop())
                return failures;
            if (auto removed = remove_item(item, stop);
                !removed && removed.error().code != std::errc::operation_canceled)
                failures.push_back(removed.error());
        }
    }
    return failures;
}

std::vector<TrashFailure> empty_trash(const std::function<bool()>& stop)
{
    std::vector<TrashFailure> failures;
    const auto trashes = existing_trashes(failures);
    // Kept apart from `failures`, which already holds the problems met while looking for the
    // trashes; those come first in the result.
    auto more = empty_trash(trashes, stop);
    std::move(more.begin(), more.end(), std::back_inserter(failures));
    return failures;
}

} // namespace qvl::trash
