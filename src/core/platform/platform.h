#pragma once
// Every call that differs between operating systems lives behind this header, so a
// port touches platform_<os>.cpp only. Paths are native byte strings.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/local_date_time.h"
#include "core/platform/unique_fd.h"

namespace qvl::platform {

// The user's home directory: $HOME, else the password database. Empty when unknown.
std::string home_directory();

// ---- Paths ----

// `directory` joined with `name`; an empty directory gives `name` alone.
std::string join_path(std::string_view directory, std::string_view name);
// The final component of a path: the text after its last separator, trailing
// separators ignored ("" for "/").
std::string_view final_component(std::string_view path);
// The folder that a path's final component lies in: the text before its last
// separator, "/" for an entry of the root, "" for a bare name.
std::string folder_of(std::string_view path);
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
    std::int64_t modified_ns() const { return mtime_seconds * 1'000'000'000 + mtime_nanoseconds; }
};

// Status with symbolic links followed.
std::error_code status(const std::string& path, FileStatus& out);
// Status of the entry itself: a symbolic link reports FileType::symlink.
std::error_code link_status(const std::string& path, FileStatus& out);
// Status of the open file `fd`.
std::error_code file_status(int fd, FileStatus& out);
// Status of the entry `name` (NUL-terminated) in the open directory `dir_fd`, links
// followed when `follow_links`: no path walk per entry.
std::error_code entry_status(int dir_fd, const char* name, bool follow_links, FileStatus& out);
// What `entry`, the link status of `path`, leads to where it is a link that leads
// somewhere; else `entry` itself.
FileStatus followed_status(const std::string& path, const FileStatus& entry);
// Whether anything (a dangling link too) stands at `path`; an entry that cannot be
// looked at counts as there.
bool entry_exists(const std::string& path);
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

// Opens the directory `path` for reading its entries; with `no_follow`, a symbolic
// link there fails (Linux says "Not a directory").
std::error_code open_directory(const std::string& path, bool no_follow, UniqueFd& fd);

// The entries of an open directory with the types the directory reports, read in large
// batches (getdents64 on Linux, readdir elsewhere). A walk over many folders spends most
// of its time here, so no status call or stream setup is added.
class DirReader {
public:
    // Does not take ownership of `fd`, which must stay open while reading.
    explicit DirReader(int fd);
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // The next entry other than "." and "..": false at the end or on an error (then
    // error() says why). `name` is NUL-terminated and stays valid until the next call;
    // `type` is empty where the directory does not say.
    bool next(std::string_view& name, std::optional<FileType>& type);
    std::error_code error() const { return error_; }

private:
    int fd_;
    std::error_code error_;
#ifdef __linux__
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
#else
    UniqueDir dir_;
#endif
};

// Calls `visit` for each entry of the directory `path` in the order the file system
// returns them, with its status read with links followed. "." and ".." never appear;
// other names beginning with "." only when `include_dot_names`. Entries whose status
// cannot be read are skipped. The error is about the directory itself.
using EntryVisitor = std::function<void(std::string_view name, const FileStatus& status)>;
std::error_code read_directory(const std::string& path, bool include_dot_names, const EntryVisitor& visit);

// The names in the directory `path`, except "." and "..", in file-system order.
std::error_code directory_names(const std::string& path, std::vector<std::string>& names);

// A directory entry with the type the directory itself reports (none where it does
// not say), so a regular file needs no status call before it is opened.
struct DirectoryEntry {
    std::string name;
    std::optional<FileType> type;
};
// The entries of the directory `path`, except "." and "..", sorted bytewise by name.
std::error_code directory_entries(const std::string& path, std::vector<DirectoryEntry>& entries);
// Calls `visit` for each entry of the directory `path` but "." and "..", with its
// status (of the entry itself unless `follow_links`), read relative to the open
// directory. Entries whose status cannot be read are skipped.
std::error_code visit_entry_status(const std::string& path, bool follow_links, const EntryVisitor& visit);

// ---- Reading files ----

// Opens the file `path` for reading, without blocking on a pipe or device swapped in;
// links are followed unless `no_follow`.
std::error_code open_for_reading(const std::string& path, bool no_follow, UniqueFd& fd);
// The same, with `out` set to the status of the open file, so what is read is what was
// examined.
std::error_code open_for_reading(const std::string& path, bool no_follow, UniqueFd& fd, FileStatus& out);
// Opens the file `name` in the open directory `dir_fd` for reading, as above, links followed.
std::error_code open_for_reading_at(int dir_fd, const std::string& name, UniqueFd& fd);
// Reads up to `size` bytes into `buffer`, retrying when interrupted; `got` is 0 at the end.
std::error_code read_some(int fd, void* buffer, std::size_t size, std::size_t& got);
// Hints that the open file `fd` will be read once from start to end.
void advise_sequential(int fd);

// ---- Copying ----
// The steps every local copy is made of, whoever walks the tree: a file's data goes to
// a new file beside its target that has no name (or a partial name, see temp_name.h)
// until it is complete, keeps its holes, and gets the source's permission bits and
// times; links and special files are made anew under a partial name when they replace
// something; a folder gets its permission bits and times after its content.

// A file to copy is opened with open_for_reading, its status taken from the open file.

// Copies from the current offset of `in` into `out`: copy_file_range in chunks of
// `chunk` bytes (the kernel may clone or copy in place), read/write where the file
// systems do not support it. Copies `size` bytes, the size the caller has just read
// from the source's status, or to the end of `in` if that comes first; a file that
// grows meanwhile is copied as it was. A size of 0 copies to the end (files such as
// those of procfs know their length only when read). `progress` gets each chunk's size.
// Stops early, with `cancelled` set, once `cancel` is raised. A source with holes keeps
// them in the copy (only its data regions are written); `in` must then be at offset 0.
std::error_code copy_data(int in, int out, std::uint64_t size, std::size_t chunk, const std::atomic<bool>& cancel,
                          const std::function<void(std::uint64_t)>& progress, std::uint64_t& copied,
                          bool& cancelled);

// A new regular file in a folder held open, filled through fd() and given its name only
// by install(). Until then it has no name (O_TMPFILE) or a partial one, which the
// destructor removes, so an abandoned copy never leaves a partial file behind. Everything
// is done relative to the folder's handle, so a folder swapped for a link meanwhile
// cannot redirect the file.
class PendingFile {
public:
    // Creates the file in the open folder `folder_fd`, which must stay open while the
    // object lives, on its way to being named `name` there. Returns an invalid object and
    // sets `error` on failure.
    static PendingFile create(int folder_fd, std::string_view name, std::error_code& error);

    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile();

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Gives the file the name `target` in its folder. Without `replace`, fails with
    // EEXIST when anything stands at `target`; with it, the entry there is replaced in
    // one step. On success the object is spent.
    std::error_code install(const std::string& target, bool replace);

private:
    void discard() noexcept;

    UniqueFd fd_;
    int folder_fd_ = -1; // not owned
    std::string name_;
    std::string temp_name_; // empty for an unnamed file
};

// Fills the pending file `out` with the regular file open as `in`, whose status is
// `source`: its data as copy_data does, then its permission bits and times. With
// `verify_size`, fails with FileError::size_mismatch when the copy's size differs from
// the source's, as when the file changed while it was copied.
std::error_code write_file_copy(int in, const FileStatus& source, int out, std::size_t chunk,
                                const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& progress,
                                bool verify_size, std::uint64_t& copied, bool& cancelled);

// Makes at `name` in the open folder `folder_fd` anew the symbolic link (same target) or
// the pipe, socket or device `source`, whose link status is `status`, and gives it the
// source's times. Without `replace`, fails with EEXIST when anything stands at `name`;
// with it, the new entry is made under a partial name and renamed over what stands there.
std::error_code copy_node(const std::string& source, const FileStatus& status, int folder_fd,
                          const std::string& name, bool replace);

// Gives the open file or folder `fd` the permission bits and access and modification
// times in `from`.
std::error_code copy_attributes(const FileStatus& from, int fd);

// ---- Folders held open ----
// A job that fills a folder works relative to the folder's open handle, as remove_tree
// does: a folder swapped for a symbolic link meanwhile cannot redirect what is written.

// Stands for a path where an open folder is asked for: the path is taken as it is.
inline constexpr int no_folder = -100; // AT_FDCWD

// Opens the folder `path`, links followed.
std::error_code open_folder(const std::string& path, UniqueFd& fd);
// Opens the folder `name` in the open folder `folder_fd`; a symbolic link there fails
// unless `follow_links`.
std::error_code open_folder_at(int folder_fd, const std::string& name, bool follow_links, UniqueFd& fd);
// Creates the folder `name` in the open folder `folder_fd` with `mode` (before the umask).
std::error_code make_directory_at(int folder_fd, const std::string& name, std::uint32_t mode);
// Renames `from` in the open folder `from_folder` (or the path `from` with no_folder) to
// `to` in `to_folder`: replacing in one step with `replace`, else as rename_no_replace.
std::error_code rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                          bool replace);
// Removes the entry `name`, not a folder, from the open folder `folder_fd`.
std::error_code remove_entry_at(int folder_fd, const std::string& name);
// A path that reaches `name` in the open folder `folder_fd` through the handle itself
// (/proc/self/fd on Linux), for calls that only take a path; `fallback` where the system
// offers no such path.
std::string path_through(int folder_fd, std::string_view name, const std::string& fallback);

// ---- Changing the file system ----

// Renames in one step; a symbolic link is renamed itself.
std::error_code rename_entry(const std::string& from, const std::string& to);
// Renames without ever replacing an entry at `to`, which fails with
// std::errc::file_exists. Where the file system cannot refuse within the rename, a file
// is renamed through a hard link, and a folder is refused (FileError::no_safe_rename).
std::error_code rename_no_replace(const std::string& from, const std::string& to);
// Creates `path`, or empties the file there, and writes `data` into it whole.
std::error_code write_file(const std::string& path, std::string_view data);
// Writes all of `data` to `fd`, going on after interruptions and short writes.
std::error_code write_all(int fd, std::string_view data);
// Removes one directory entry that is not a directory (a link itself, not its target).
std::error_code remove_entry(const std::string& path);
// Removes one empty directory.
std::error_code remove_directory(const std::string& path);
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

// Creates one directory with the default permissions, or `mode` (before the umask);
// the parent must exist.
std::error_code make_directory(const std::string& path, std::uint32_t mode = 0777);
// Creates `path` and its missing parents. An existing directory (links followed) is
// success; anything else standing on the way fails.
std::error_code make_directories(const std::string& path);

// ---- Watching a folder ----

// Opens in `fd` a handle that becomes readable when entries of the folder `path` are
// added, removed or renamed, when their content or status changes (a file that grows
// as well as one that appears), or when the folder itself moves or goes away.
std::error_code watch_folder(const std::string& path, UniqueFd& fd);
// Reads what the handle of watch_folder has pending, without waiting; true when the
// folder changed.
bool take_folder_changes(int fd);

// ---- Permissions and owners (permissions_posix.cpp) ----

// Gives `path` the permission, set-id and sticky bits of `mode` (07777); a symbolic
// link is followed, as chmod does: links have no permissions of their own.
std::error_code set_permissions(const std::string& path, std::uint32_t mode);
// The same for `name` in the open folder `folder_fd`, never through a link there
// (which fails with std::errc::operation_not_supported).
std::error_code set_permissions_at(int folder_fd, const std::string& name, std::uint32_t mode);
// The same for the open file or folder `fd`.
std::error_code set_permissions_of(int fd, std::uint32_t mode);
// Gives the entry `path` itself (a link is not followed) the owner `user` and the
// group `group`; an absent id is left as it is.
std::error_code set_owner(const std::string& path, std::optional<std::uint32_t> user,
                          std::optional<std::uint32_t> group);
// The same for `name` in the open folder `folder_fd`.
std::error_code set_owner_at(int folder_fd, const std::string& name, std::optional<std::uint32_t> user,
                             std::optional<std::uint32_t> group);

// Who owns an entry, by number.
struct EntryOwner {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
};
// The owner and group of the entry `path` itself (a link is not followed).
std::error_code entry_owner(const std::string& path, EntryOwner& out);
// The name of a user or group id, from the system's databases; none where it has none.
std::optional<std::string> user_name(std::uint32_t user);
std::optional<std::string> group_name(std::uint32_t group);
// The id of a user or group name; none for a name the system does not know.
std::optional<std::uint32_t> user_id(const std::string& name);
std::optional<std::uint32_t> group_id(const std::string& name);
// Every user and group name the system knows, sorted, each once.
std::vector<std::string> user_names();
std::vector<std::string> group_names();
// Where the symbolic link `path` points, as written in it.
std::error_code read_link(const std::string& path, std::string& target);

// ---- File systems ----

// The bytes that an unprivileged user may still write on the file system of `path`.
std::error_code free_space(const std::string& path, std::uint64_t& bytes);

// ---- Programs ----

using ProcessId = int;
// Starts `program`, looked up in PATH, with the one argument `argument`, without a
// shell. None when it cannot be started. The caller reaps it with program_finished.
std::optional<ProcessId> start_program(const std::string& program, const std::string& argument);
// True once the started program has exited (it is then reaped), without waiting.
bool program_finished(ProcessId process);

} // namespace qvl::platform
