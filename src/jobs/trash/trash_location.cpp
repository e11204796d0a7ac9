#include "jobs/trash/trash_location.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "core/platform/file_systems.h"
#include "core/platform/platform.h"

namespace qvl::trash {
namespace {

using platform::FileStatus;
using platform::FileType;

constexpr std::uint32_t sticky_bit = 01000;
constexpr std::uint32_t private_mode = 0700;

bool is_absolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// `path` without repeated or trailing slashes, so that folder_of climbs it one folder
// at a time.
std::string tidy(const std::string& path)
{
    std::string out;
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out.push_back(c);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Makes the folder `path` and its missing parents, each with mode 0700 as the XDG base
// directory rules ask of folders made for the user's data.
std::error_code make_private_folders(const std::string& path)
{
    auto error = platform::make_directory(path, private_mode);
    if (error == std::errc::no_such_file_or_directory) {
        const std::string parent = platform::folder_of(path);
        if (parent.empty() || parent == path)
            return error;
        if (auto parent_error = make_private_folders(parent))
            return parent_error;
        error = platform::make_directory(path, private_mode);
    }
    if (error == std::errc::file_exists) {
        FileStatus st;
        if (!platform::status(path, st) && st.type == FileType::directory)
            return {};
    }
    return error;
}

// A folder of a trash: there and a folder itself, not a link; made private where
// missing and `create`. A link or anything else gives trash_unusable, with the
// system's error where there is one.
std::error_code trash_folder(const std::string& path, bool create)
{
    FileStatus st;
    auto error = platform::link_status(path, st);
    if (error == std::errc::no_such_file_or_directory && create) {
        error = platform::make_directory(path, private_mode);
        if (!error)
            return {};
        if (error != std::errc::file_exists)
            return error;
        error = platform::link_status(path, st);
    }
    if (error)
        return error;
    if (st.type != FileType::directory)
        return make_error_code(TrashError::trash_unusable);
    return {};
}

// The same for a trash folder that must also belong to this user.
std::error_code own_trash_folder(const std::string& path, bool create)
{
    if (auto error = trash_folder(path, create))
        return error;
    std::uint32_t owner = 0;
    if (auto error = platform::entry_owner(path, owner))
        return error;
    if (owner != platform::effective_user_id())
        return make_error_code(TrashError::trash_unusable);
    return {};
}

std::error_code trash_subfolders(const TrashDirectory& trash, bool create)
{
    if (auto error = trash_folder(trash.files_folder(), create))
        return error;
    return trash_folder(trash.info_folder(), create);
}

// A failure about `path` from one of the folder checks above.
TrashFailure folder_failure(TrashError code, const std::string& path, std::error_code error)
{
    if (error == TrashError::trash_unusable)
        return trash_failure(code, path);
    return trash_failure(code, path, error);
}

std::string user_id_text()
{
    return std::to_string(platform::effective_user_id());
}

// $top/.Trash when it may hold per-user trashes: a folder of its own, not a link, with
// the sticky bit so that no user can take another's folder away.
bool shared_trash_usable(const std::string& top)
{
    FileStatus st;
    return !platform::link_status(platform::join_path(top, ".Trash"), st) && st.type == FileType::directory
        && (st.mode & sticky_bit) != 0;
}

std::string shared_trash_path(const std::string& top)
{
    return platform::join_path(platform::join_path(top, ".Trash"), user_id_text());
}

std::string private_trash_path(const std::string& top)
{
    return platform::join_path(top, ".Trash-" + user_id_text());
}

// The device of `path`, or of its nearest existing ancestor where it does not exist yet.
std::error_code device_of_nearest(std::string path, std::uint64_t& device)
{
    for (;;) {
        FileStatus st;
        const auto error = platform::status(path, st);
        if (!error) {
            device = st.device;
            return {};
        }
        const std::string parent = platform::folder_of(path);
        if (!platform::is_absent(error) || parent.empty() || parent == path)
            return error;
        path = parent;
    }
}

} // namespace

Result<std::string, TrashFailure> home_trash_path()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules
    // say: it would put the trash wherever the program happens to run.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && is_absolute(data_home))
        return platform::join_path(tidy(data_home), "Trash");
    const std::string home = platform::home_directory();
    if (!is_absolute(home))
        return failure(trash_failure(TrashError::no_data_home, {}));
    return platform::join_path(tidy(home), ".local/share/Trash");
}

Result<TrashDirectory, TrashFailure> open_home_trash()
{
    auto path = home_trash_path();
    if (!path)
        return failure(path.error());
    TrashDirectory trash{*path, {}};
    if (auto error = make_private_folders(platform::folder_of(trash.path)))
        return failure(trash_failure(error, platform::folder_of(trash.path)));
    if (auto error = trash_folder(trash.path, true))
        return failure(folder_failure(TrashError::trash_unusable, trash.path, error));
    if (auto error = trash_subfolders(trash, true))
        return failure(folder_failure(TrashError::trash_unusable, trash.path, error));
    return trash;
}

Result<TrashDirectory, TrashFailure> open_mount_trash(const std::string& top)
{
    if (shared_trash_usable(top)) {
        TrashDirectory shared{shared_trash_path(top), top};
        // A per-user folder that is a link, another's or cannot be made rules out only
        // this kind of trash: the private one below may still do.
        if (!own_trash_folder(shared.path, true) && !trash_subfolders(shared, true))
            return shared;
    }
    TrashDirectory own{private_trash_path(top), top};
    if (auto error = own_trash_folder(own.path, true))
        return failure(folder_failure(TrashError::no_trash_here, own.path, error));
    if (auto error = trash_subfolders(own, true))
        return failure(folder_failure(TrashError::no_trash_here, own.path, error));
    return own;
}

Result<TrashDirectory, TrashFailure> trash_for_folder(const std::string& folder)
{
    const auto home = home_trash_path();
    if (!home)
        return failure(home.error());
    FileStatus folder_status;
    if (auto error = platform::status(folder, folder_status))
        return failure(trash_failure(error, folder));
    // Where the home trash's device cannot be told, guessing "elsewhere" would make a
    // trash at the top of the home's own file system: refused instead.
    std::uint64_t home_device = 0;
    if (auto error = device_of_nearest(*home, home_device))
        return failure(trash_failure(TrashError::trash_unusable, *home, error));
    if (home_device == folder_status.device)
        return open_home_trash();
    return mount_trash_for_folder(folder);
}

Result<TrashDirectory, TrashFailure> mount_trash_for_folder(const std::string& folder)
{
    std::string top;
    if (auto error = platform::mount_top_directory(folder, top))
        return failure(trash_failure(TrashError::no_trash_here, folder, error));
    return open_mount_trash(top);
}

Result<void, TrashFailure> check_trash(const TrashDirectory& trash)
{
    if (!trash.is_home()) {
        // Only the two places a mount's trash may be: a made-up top folder must not
        // widen where its entries may be restored to.
        const bool placed = trash.path == private_trash_path(trash.top_directory)
            || (trash.path == shared_trash_path(trash.top_directory) && shared_trash_usable(trash.top_directory));
        if (!placed)
            return failure(trash_failure(TrashError::trash_unusable, trash.path));
    }
    const auto error = trash.is_home() ? trash_folder(trash.path, false) : own_trash_folder(trash.path, false);
    if (error)
        return failure(folder_failure(TrashError::trash_unusable, trash.path, error));
    if (auto sub_error = trash_subfolders(trash, false))
        return failure(folder_failure(TrashError::trash_unusable, trash.path, sub_error));
    return {};
}

std::vector<TrashDirectory> existing_trashes(std::vector<TrashFailure>& problems)
{
    std::vector<TrashDirectory> trashes;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen; // one trash reached through two mounts counts once
    const auto consider = [&](TrashDirectory trash) {
        FileStatus st;
        if (platform::link_status(trash.path, st))
            return; // not there, or not ours to look at
        if (const auto checked = check_trash(trash); !checked) {
            problems.push_back(checked.error());
            return;
        }
        if (platform::status(trash.path, st) || !seen.insert({st.device, st.inode}).second)
            return;
        trashes.push_back(std::move(trash));
    };
    if (const auto home = home_trash_path())
        consider({*home, {}});
    else
        problems.push_back(home.error());
    std::vector<std::string> tops;
    platform::mount_points(tops);
    for (const auto& top : tops) {
        if (shared_trash_usable(top))
            consider({shared_trash_path(top), top});
        consider({private_trash_path(top), top});
    }
    return trashes;
}

} // namespace qvl::trash
