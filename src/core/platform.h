#pragma once
// Every call that differs between operating systems lives behind this header, so a
// port touches platform_<os>.cpp only. Paths are native byte strings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct LocalDateTime;

namespace qvl::platform {

// The user's home directory: $HOME, else the password database. Empty when unknown.
std::string home_directory();

// ---- Paths ----

// `directory` joined with `name`; an empty directory gives `name` alone.
std::string join_path(std::string_view directory, std::string_view name);
// The final component of a path: the text after its last separator.
std::string_view final_component(std::string_view path);
// The path to open for a path text; the empty text means the current directory.
std::string openable_path(const std::string& path);

// ---- Status ----

enum class FileType : std::uint8_t { regular, directory, symlink, other };

struct FileStatus {
    FileType type = FileType::other;
    std::uint32_t mode = 0; // permission, set-id and sticky bits
    std::uint64_t size = 0;
    std::int64_t atime_seconds = 0;
    std::uint32_t atime_nanoseconds = 0;
    std::int64_t mtime_seconds = 0;
    std::uint32_t mtime_nanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool same_entry(const FileStatus& other) const { return device == other.device && inode == other.inode; }
};

// Status with symbolic links followed.
std::error_code status(const std::string& path, FileStatus& out);
// Status of the entry itself: a symbolic link reports FileType::symlink.
std::error_code link_status(const std::string& path, FileStatus& out);
// True when an error from status() means that nothing is there to work on: the
// path is missing, a parent is not a directory, or a link leads nowhere.
bool is_absent(std::error_code error);

// Local calendar time of a UTC instant. False when the platform cannot represent it.
bool to_local_time(std::int64_t seconds, std::uint32_t nanoseconds, LocalDateTime& out);

// True when `path` (existing or not) would lie in the directory `directory` or be it.
// Compares device and inode numbers of the path's existing ancestors, so links and
// bind mounts cannot hide the relation.
bool lies_within(const std::string& path, const FileStatus& directory);

// Hints that the large buffer at `data`, about to be written in full, is better
// backed by large memory pages (fewer page faults). Does nothing where unsupported.
void advise_large_pages(void* data, std::size_t bytes);

// Memory taken from the system directly and handed back to it whole when released,
// for large buffers that live only while a result is made: freed heap memory would
// stay in the process below whatever was allocated meanwhile. Throws std::bad_alloc.
struct PagesRelease {
    std::size_t bytes = 0;
    void operator()(void* pages) const;
};
using Pages = std::unique_ptr<void, PagesRelease>;
Pages allocate_pages(std::size_t bytes);

// ---- Reading directories ----

// Calls `visit` for each entry of the directory `path` in the order the file system
// returns them, with its status read with links followed. "." and ".." never appear;
// other names beginning with "." only when `include_dot_names`. Entries whose status
// cannot be read are skipped. The error is about the directory itself.
using EntryVisitor = std::function<void(std::string_view name, const FileStatus& status)>;
std::error_code read_directory(const std::string& path, bool include_dot_names, const EntryVisitor& visit);

// The names in the directory `path`, except "." and "..", in file-system order.
std::error_code directory_names(const std::string& path, std::vector<std::string>& names);

// ---- Changing the file system ----

// Copies the regular file `source` (links followed) with its data, permission bits and
// access and modification times to `destination`, replacing a file standing there. The
// data goes to a temporary file beside `destination` first, which is renamed into place
// only when complete, so a failed copy never leaves a partial file under that name.
// With `verify_size`, the copy also fails when its size differs from the source's.
std::error_code copy_regular_file(const std::string& source, const std::string& destination,
                                  bool verify_size = false);
// Creates at `destination` a symbolic link with the same target as the link `source`.
std::error_code copy_symlink(const std::string& source, const std::string& destination);
// Creates at `destination` a node of the same kind (pipe, socket, device) as `source`.
std::error_code copy_special(const std::string& source, const std::string& destination);
// Gives `path` the permission bits and access and modification times in `from`.
std::error_code copy_attributes(const FileStatus& from, const std::string& path);
// Gives the symbolic link `path` itself the times in `from`.
std::error_code copy_link_times(const FileStatus& from, const std::string& path);

// Renames in one step; a symbolic link is renamed itself.
std::error_code rename_entry(const std::string& from, const std::string& to);
// Removes one directory entry that is not a directory (a link itself, not its target).
std::error_code remove_entry(const std::string& path);
// What a tree removal reports while it works, and how it is told to stop.
struct RemovalHooks {
    // Asked before each entry is removed; true stops the removal, which then fails with
    // std::errc::operation_canceled. An entry is always removed whole or not at all.
    std::function<bool()> stop;
    // Told after each entry (file, link or folder) has been removed, with its path.
    std::function<void(const std::string& path)> removed;
};

// Removes the directory `path` with everything in it, never following a symbolic link:
// the work is done relative to open directory handles, so entries swapped for links
// meanwhile cannot lead outside the tree. Holds at most two handles at a time whatever
// the depth (a folder's parent is reopened through "..", checked to be the folder it
// came from), so a tree deeper than the open-file limit is removed as well. Fails when
// `path` is itself a link. Stops at the first failure; `failed_entry` then names the
// entry that could not be removed.
std::error_code remove_tree(const std::string& path, std::string& failed_entry, const RemovalHooks& hooks = {});
// Counts the entries below the directory `path` (not `path` itself), links not
// followed, with the same bounded handles as remove_tree. Stops early, with
// std::errc::operation_canceled, once `stop` says so; an unreadable folder is
// counted as one entry.
std::error_code count_tree(const std::string& path, std::uint64_t& entries, const std::function<bool()>& stop = {});

// Creates one directory with the default permissions (the parent must exist).
std::error_code make_directory(const std::string& path);
// Creates `path` and its missing parents. An existing directory (links followed) is
// success; anything else standing on the way fails.
std::error_code make_directories(const std::string& path);

} // namespace qvl::platform
