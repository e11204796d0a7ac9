// Removing and counting directory trees relative to open handles, one handle at a time
// whatever the depth. Going down opens each folder with O_NOFOLLOW from its parent's
// handle; coming back up opens ".." from the child's handle and checks that it is the
// parent that was left, so neither a link swapped in nor a folder moved meanwhile can
// lead the walk outside the tree.

#include "core/platform/platform.h"

#include "core/platform/file_error.h"
#include "core/platform/posix_error.h"
#include "core/platform/unique_fd.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

struct NameAndKind {
    std::string name;
    bool maybe_directory;
};

// The names in a directory opened just now (read from its start); `dir_fd` stays open
// and owned by the caller.
std::error_code names_in(int dir_fd, std::vector<NameAndKind>& names)
{
    DirReader reader(dir_fd);
    std::string_view name;
    std::optional<FileType> type;
    while (reader.next(name, type))
        names.push_back({std::string(name), !type || *type == FileType::directory});
    return reader.error();
}

// One folder on the way from the top down to the folder in hand.
struct Level {
    std::string name; // in the folder above
    dev_t device;     // identity, to recognise the folder again through ".."
    ino_t inode;
    std::vector<NameAndKind> entries;
    std::size_t next = 0;
    std::size_t parent_path_length = 0; // of the walk's path before this level's name
};

// Removal: each entry goes as soon as it is reached, each folder once it is empty.
struct Remover {
    static constexpr bool skips_unreadable_folders = false;
    const RemovalHooks& hooks;

    std::error_code leaf(int dir_fd, const std::string& name, const std::string& path)
    {
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0)
            return last_error();
        if (hooks.removed)
            hooks.removed(path);
        return {};
    }
    std::error_code folder_done(int parent_fd, const std::string& name, const std::string& path)
    {
        if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0)
            return last_error();
        if (hooks.removed)
            hooks.removed(path);
        return {};
    }
    void unreadable_folder() {}
};

struct Counter {
    static constexpr bool skips_unreadable_folders = true;
    std::uint64_t entries = 0;

    std::error_code leaf(int, const std::string&, const std::string&)
    {
        ++entries;
        return {};
    }
    std::error_code folder_done(int, const std::string&, const std::string&)
    {
        ++entries;
        return {};
    }
    void unreadable_folder() { ++entries; }
};

bool absent(std::error_code error)
{
    return error == std::errc::no_such_file_or_directory;
}

// Opens the top of a walk: never through a link in its last component.
UniqueFd open_top(const std::string& path, std::error_code& error)
{
    // A trailing "/" would make the kernel follow a link in the last component
    // despite O_NOFOLLOW, so it goes.
    std::string top = openable_path(path);
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        error = last_error();
        struct stat st;
        if (::lstat(top.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            error = FileError::link_to_directory;
    }
    return dir;
}

// Visits everything below the folder open as `top_fd` depth first, children before
// their folder. Stops at the first failure and names its entry in `failed_entry`.
template <typename Visitor>
std::error_code walk_below(UniqueFd top_fd, const std::string& top_path, Visitor& visitor,
                           const std::function<bool()>& stop, std::string& failed_entry)
{
    const auto fail = [&failed_entry](std::string entry, std::error_code error) {
        failed_entry = std::move(entry);
        return error;
    };
    struct stat st;
    if (::fstat(top_fd.get(), &st) != 0)
        return fail(top_path, last_error());
    std::vector<Level> levels;
    levels.push_back({{}, st.st_dev, st.st_ino, {}, 0, 0});
    if (auto error = names_in(top_fd.get(), levels.back().entries))
        return fail(top_path, error);

    UniqueFd current = std::move(top_fd);
    std::string path = top_path; // of the folder in hand
    std::string entry_path;
    while (true) {
        Level& level = levels.back();
        if (level.next < level.entries.size()) {
            if (stop && stop())
                return fail({}, std::make_error_code(std::errc::operation_canceled));
            const NameAndKind& entry = level.entries[level.next++];
            entry_path = join_path(path, entry.name);
            if (!entry.maybe_directory) {
                const auto error = visitor.leaf(current.get(), entry.name, entry_path);
                if (!error || absent(error))
                    continue;
                if (error != std::errc::is_a_directory && error != std::errc::operation_not_permitted)
                    return fail(entry_path, error);
            }
            UniqueFd child(::openat(current.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                if (errno == ENOENT)
                    continue;
                if (errno != ENOTDIR && errno != ELOOP)
                    return fail(entry_path, last_error());
                // Not a folder (any more): a link or a file, handled as itself.
                if (const auto error = visitor.leaf(current.get(), entry.name, entry_path); error && !absent(error))
                    return fail(entry_path, error);
                continue;
            }
            Level below{entry.name, 0, 0, {}, 0, path.size()};
            if (::fstat(child.get(), &st) != 0)
                return fail(entry_path, last_error());
            below.device = st.st_dev;
            below.inode = st.st_ino;
            if (auto error = names_in(child.get(), below.entries)) {
                if (!Visitor::skips_unreadable_folders)
                    return fail(entry_path, error);
                visitor.unreadable_folder();
                continue;
            }
            // The parent's handle closes here: one handle at a time, whatever the depth.
            current = std::move(child);
            path = std::move(entry_path);
            levels.push_back(std::move(below));
            continue;
        }
        if (levels.size() == 1)
            return {};
        // The folder in hand is done: back to its parent, which must be the one left.
        UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent || ::fstat(parent.get(), &st) != 0)
            return fail(path, last_error());
        const Level& above = levels[levels.size() - 2];
        if (st.st_dev != above.device || st.st_ino != above.inode)
            return fail(path, FileError::folder_moved);
        current = std::move(parent);
        const std::string name = std::move(level.name);
        entry_path = std::move(path);
        path = entry_path.substr(0, level.parent_path_length);
        levels.pop_back();
        if (stop && stop())
            return fail({}, std::make_error_code(std::errc::operation_canceled));
        if (const auto error = visitor.folder_done(current.get(), name, entry_path); error && !absent(error))
            return fail(entry_path, error);
    }
}

} // namespace

std::error_code remove_tree(const std::string& path, std::string& failed_entry, const RemovalHooks& hooks)
{
    std::error_code error;
    UniqueFd top = open_top(path, error);
    if (!top)
        return error;
    Remover remover{hooks};
    if ((error = walk_below(std::move(top), path, remover, hooks.stop, failed_entry)))
        return error;
    if (hooks.stop && hooks.stop())
        return std::make_error_code(std::errc::operation_canceled);
    std::string top_path = openable_path(path);
    while (top_path.size() > 1 && top_path.back() == '/')
        top_path.pop_back();
    if (::rmdir(top_path.c_str()) != 0)
        return last_error();
    if (hooks.removed)
        hooks.removed(path);
    return {};
}

std::error_code count_tree(const std::string& path, std::uint64_t& entries, const std::function<bool()>& stop)
{
    entries = 0;
    std::error_code error;
    UniqueFd top = open_top(path, error);
    if (!top)
        return error;
    Counter counter;
    std::string failed_entry;
    error = walk_below(std::move(top), path, counter, stop, failed_entry);
    entries = counter.entries;
    return error;
}

} // namespace qvl::platform
