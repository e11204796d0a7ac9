/*
 * Wraps Linux and POSIX file, rename, inotify and spawn calls so that failures come back as
 * std::error_code or as an empty result. Status queries and directory walks pass through
 * fill_status, so a FileStatus means the same whether it came from a path, an open handle or a
 * directory entry. Directory listings share for_each_entry, which drives a DirReader over a handle
 * it owns. No mutable state is kept between calls, apart from one cached check in path_through.
 * Some functions come in pairs: watch_folder yields the handle that take_folder_changes drains,
 * and start_program yields the id that program_finished polls and reaps.
 */
#include "core/platform/platform.h"

#include "core/platform/file_error.h"
#include "core/platform/local_date_time.h"
#include "core/platform/posix_error.h"
#include "core/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawned programs inherit the environment.
extern char** environ;

namespace qvl::platform {
// The header spells the value as a plain number; rename_no_replace passes it straight to renameat2
// and linkat as a folder handle, so the two must agree.
static_assert(no_folder == AT_FDCWD);

namespace {

FileType type_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::regular;
    if (S_ISDIR(mode))
        return FileType::directory;
    // True only for a status read without following links; stat and fstatat without
    // AT_SYMLINK_NOFOLLOW report the link's target instead.
    if (S_ISLNK(mode))
        return FileType::symlink;
    return FileType::other;
}

void fill_status(const struct stat& st, FileStatus& out)
{
    out.type = type_of(st.st_mode);
    // Drops the file type bits, which type_of has already translated: 0100644 becomes 0644.
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    // st_size is signed; a negative value would turn into a huge unsigned size, so it counts as 0.
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.atime_seconds = st.st_atim.tv_sec;
    out.atime_nanoseconds = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
    out.mtime_seconds = st.st_mtim.tv_sec;
    out.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.device = st.st_dev;
    out.inode = st.st_ino;
}

// Calls `add(dir_fd, name, type)` for each entry of the directory `path` but "." and
// "..", in the directory's order; `name` is NUL-terminated. Stops at the first error;
// the entries seen before it have been passed on.
template <typename Add>
std::error_code for_each_entry(const std::string& path, Add add)
{
    // This handle is declared before the reader, which does not own it, so it is closed after the
    // reader is gone. It is also what `add` gets for calls relative to the folder.
    UniqueFd fd(::open(openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return last_error();
    DirReader reader(fd.get());
    std::string_view name;
    std::optional<FileType> type;
    while (reader.next(name, type))
        add(fd.get(), name, type);
    // next() returns false both at the end and on failure, so the reader's error tells the two
    // apart; it is empty after a complete walk.
    return reader.error();
}

// Calls `visit` with each entry's status, read relative to the open directory; names
// beginning with "." only when `include_dot_names`. Entries whose status cannot be read
// are skipped.
std::error_code visit_with_status(const std::string& path, bool include_dot_names, bool follow_links,
                                  const EntryVisitor& visit)
{
    // Both buffers are reused for each entry, so a visitor that wants to keep a status must copy
    // it before returning.
    struct stat st;
    FileStatus entry_status;
    return for_each_entry(path, [&](int dir_fd, std::string_view name, const std::optional<FileType>&) {
        // The name test comes first, which spares the status call for hidden names. name.data()
        // may go to fstatat only because the reader's names are NUL-terminated.
        if ((name[0] == '.' && !include_dot_names)
            || ::fstatat(dir_fd, name.data(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
            return;
        fill_status(st, entry_status);
        visit(name, entry_status);
    });
}

// The textual parent of a path, or "" when it has none left to strip.
std::string textual_parent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return path == "/" ? std::string() : std::string("/");
    path.resize(slash);
    // Repeated separators before the last component go too: "a//b" is cut to "a/" and then to "a".
    // The size check keeps a lone "/" for the root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string home_directory()
{
    // A HOME that is set but empty counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::string join_path(std::string_view directory, std::string_view name)
{
    std::string joined;
    joined.reserve(directory.size() + 1 + name.size());
    joined.append(directory);
    // The separator is added only where it is missing, so "/" with "x" gives "/x", not "//x".
    if (!directory.empty() && directory.back() != '/')
        joined.push_back('/');
    joined.append(name);
    return joined;
}

// The result is a view into the caller's text and must not outlive it. "a/b/" gives "b"; for "/"
// the loop leaves the one separator and the text after it is empty.
std::string_view final_component(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string folder_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // A separator at position 0 is itself the folder: "/etc" gives "/", where cutting before the
    // separator would leave nothing.
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string openable_path(const std::string& path)
{
    return path.empty() ? std::string(".") : path;
}

std::error_code status(const std::string& path, FileStatus& out)
{
    struct stat st;
    if (::stat(openable_path(path).c_str(), &st) != 0)
        return last_error();
    fill_status(st, out);
    return {};
}

std::error_code link_status(const std::string& path, FileStatus& out)
{
    struct stat st;
    if (::lstat(openable_path(path).c_str(), &st) != 0)
        return last_error();
    fill_status(st, out);
    return {};
}

std::error_code file_status(int fd, FileStatus& out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return last_error();
    fill_status(st, out);
    return {};
}

std::error_code entry_status(int dir_fd, const char* name, bool follow_links, FileStatus& out)
{
    struct stat st;
    if (::fstatat(dir_fd, name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    fill_status(st, out);
    return {};
}

FileStatus followed_status(const std::string& path, const FileStatus& entry)
{
    FileStatus followed;
    // A failed status() means the link leads nowhere reachable; the link's own status is then
    // returned, so the caller always gets something usable.
    if (entry.type != FileType::symlink || status(path, followed))
        return entry;
    return followed;
}

bool entry_exists(const std::string& path)
{
    struct stat st;
    // Only ENOENT proves absence. Other failures, such as EACCES on a parent, count as present, so
    // a caller does not take a name for free on a mere guess.
    return !(::lstat(path.c_str(), &st) != 0 && errno == ENOENT);
}

bool is_absent(std::error_code error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
        || error == std::errc::too_many_symbolic_link_levels;
}

bool to_local_time(std::int64_t seconds, std::uint32_t nanoseconds, LocalDateTime& out)
{
    const auto time = static_cast<time_t>(seconds);
    // Where time_t is narrower than 64 bits the cast loses bits; converting back and comparing
    // detects that.
    if (static_cast<std::int64_t>(time) != seconds)
        return false;
    tm parts{};
    // tm_year counts from 1900, so 2024 is stored as 124. The bound keeps the addition below from
    // overflowing int.
    if (!::localtime_r(&time, &parts) || parts.tm_year > INT_MAX - 1900)
        return false;
    out.year = parts.tm_year + 1900;
    // tm_mon runs from 0 to 11, hence the 1 added; tm_mday already starts at 1.
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    // Cuts off rather than rounds: 1999 nanoseconds give 1 microsecond, and the result stays below
    // 1000000 for a valid nanosecond count.
    out.microsecond = static_cast<int>(nanoseconds / 1000);
    return true;
}

bool lies_within(const std::string& path, const FileStatus& directory)
{
    // Start at the longest part of the path that exists, then climb through "..",
    // which the kernel resolves physically, up to the root.
    std::string existing = openable_path(path);
    struct stat st;
    while (::stat(existing.c_str(), &st) != 0) {
        // Only a missing entry is a reason to try the parent; after any other error the relation
        // cannot be established and the answer is false.
        if (errno != ENOENT)
            return false;
        existing = textual_parent(existing);
        // A relative path with nothing left to strip starts in the current directory: "new/x" with
        // no "new" there goes to "new", then to ".".
        if (existing.empty())
            existing.assign(1, '.');
    }
    // O_PATH gives a handle good for fstat and openat without needing read permission on the
    // folder.
    UniqueFd current(::open(existing.c_str(), O_PATH | O_CLOEXEC));
    while (current) {
        if (::fstat(current.get(), &st) != 0)
            return false;
        // Inode numbers are unique only within one device, so both must match.
        if (st.st_dev == directory.device && st.st_ino == directory.inode)
            return true;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent_st;
        if (!parent || ::fstat(parent.get(), &parent_st) != 0)
            return false;
        // The root is its own parent, so meeting the same device and inode again ends the climb;
        // without this test the loop would never finish.
        if (parent_st.st_dev == st.st_dev && parent_st.st_ino == st.st_ino)
            return false; // reached the root
        current = std::move(parent);
    }
    return false;
}

// Shrinks the range to the whole 2 MiB blocks inside it, so memory next to the buffer is not
// touched. A 4 MiB buffer at address 0x300000 ends at 0x700000; the start rounds up to 0x400000
// and the end down to 0x600000, which leaves one block. A buffer without a full block gives end <=
// start and no call. The result of madvise is ignored, since this is a hint.
void advise_large_pages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge_page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::error_code read_directory(const std::string& path, bool include_dot_names, const EntryVisitor& visit)
{
    return visit_with_status(path, include_dot_names, true, visit);
}

// Adds to `names` without clearing it, unlike directory_entries; after an error the names read so
// far remain.
std::error_code directory_names(const std::string& path, std::vector<std::string>& names)
{
    return for_each_entry(path, [&names](int, std::string_view name, const std::optional<FileType>&) {
        names.emplace_back(name);
    });
}

std::error_code directory_entries(const std::string& path, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    const auto error = for_each_entry(path, [&entries](int, std::string_view name, const std::optional<FileType>& type) {
        entries.push_back({std::string(name), type});
    });
    // On an error the entries read so far stay in `entries`, unsorted.
    if (error)
        return error;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return {};
}

std::error_code visit_entry_status(const std::string& path, bool follow_links, const EntryVisitor& visit)
{
    return visit_with_status(path, true, follow_links, visit);
}

std::error_code rename_entry(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

std::error_code remove_entry(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

std::error_code remove_directory(const std::string& path)
{
    if (::rmdir(path.c_str()) != 0)
        return last_error();
    return {};
}

std::error_code make_directory(const std::string& path, std::uint32_t mode)
{
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
        return last_error();
    return {};
}

// Tries the target first and goes up only when a parent is missing, so an existing parent costs no
// extra calls. With only "a" present, "a/b/c" fails with ENOENT, the recursion creates "a/b", and
// the second mkdir creates "a/b/c".
std::error_code make_directories(const std::string& path)
{
    const std::string target = openable_path(path);
    if (::mkdir(target.c_str(), 0777) == 0)
        return {};
    // Saved at once, because the calls below may overwrite errno.
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = textual_parent(target);
        if (!parent.empty() && parent != target) {
            if (auto parent_error = make_directories(parent))
                return parent_error;
            if (::mkdir(target.c_str(), 0777) == 0)
                return {};
            error = errno;
        }
    }
    // Also covers a directory that another process created in the meantime. stat follows links, so
    // a link to a directory passes, while a file or a dangling link leaves EEXIST as the result.
    if (error == EEXIST) {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {};
    }
    return {error, std::generic_category()};
}

std::error_code rename_no_replace(const std::string& from, const std::string& to)
{
    return rename_at(no_folder, from, no_folder, to, false);
}

std::error_code rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                          bool replace)
{
    if (replace) {
        if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0)
            return last_error();
        return {};
    }
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // These codes can mean that the flag is unsupported, so the slower way is tried; others,
    // EEXIST among them, are final answers.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return last_error();
    // The file system cannot refuse to replace within the rename; a hard link can, but
    // only for what is not a folder.
    struct stat st {};
    if (::fstatat(from_folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return make_error_code(FileError::no_safe_rename);
    // linkat fails with EEXIST if the target name is taken, which gives the no-replace guarantee.
    // With flags 0 a symbolic link is linked itself, not its target. Until the unlink below, the
    // file has both names.
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0)
        return last_error();
    if (::unlinkat(from_folder, from.c_str(), 0) != 0) {
        // Taken before the rollback, whose own unlinkat could change errno. The rollback removes
        // the new name, so a failed rename leaves the file under its old one.
        const auto error = last_error();
        ::unlinkat(to_folder, to.c_str(), 0);
        return error;
    }
    return {};
}

std::error_code open_folder(const std::string& path, UniqueFd& fd)
{
    fd.reset(::open(openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? std::error_code() : last_error();
}

std::error_code open_folder_at(int folder_fd, const std::string& name, bool follow_links, UniqueFd& fd)
{
    // O_NOFOLLOW refuses a link in the last component, and O_DIRECTORY refuses anything that is
    // not a folder.
    fd.reset(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
    return fd ? std::error_code() : last_error();
}

std::error_code make_directory_at(int folder_fd, const std::string& name, std::uint32_t mode)
{
    if (::mkdirat(folder_fd, name.c_str(), static_cast<mode_t>(mode)) != 0)
        return last_error();
    return {};
}

std::error_code remove_entry_at(int folder_fd, const std::string& name)
{
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0)
        return last_error();
    return {};
}

std::string path_through(int folder_fd, std::string_view name, const std::string& fallback)
{
    // Checked once per process, on the first call, and remembered.
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    // A negative handle, no_folder included, has no entry under /proc/self/fd.
    if (!available || folder_fd < 0)
        return fallback;
    // Handle 7 and name "x" give "/proc/self/fd/7/x". The path holds only while the handle stays
    // open, and in this process.
    return join_path("/proc/self/fd/" + std::to_string(folder_fd), name);
}

std::error_code write_file(const std::string& path, std::string_view data)
{
    // Truncates in place rather than writing beside the file and renaming, so a failure midway
    // leaves the file incomplete.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return last_error();
    if (auto error = write_all(fd.get(), data))
        return error;
    // Close reports delayed write errors (full disk on some file systems).
    if (::close(fd.release()) != 0)
        return last_error();
    return {};
}

std::error_code watch_folder(const std::string& path, UniqueFd& fd)
{
    // IN_NONBLOCK is what lets take_folder_changes read until nothing is left without hanging.
    fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return last_error();
    // Entries coming and going, and entries changing: written to, closed after writing,
    // or given new permissions, times or links.
    constexpr std::uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
        | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd.get(), openable_path(path).c_str(), events) < 0) {
        // Read before reset(), since closing the handle may change errno. The caller then gets no
        // handle rather than one that watches nothing.
        const auto error = last_error();
        fd.reset();
        return error;
    }
    return {};
}

// Reads until the queue is empty, because leftover events would keep the handle readable and wake
// the caller again. The events themselves are not decoded; that there were some is the whole
// answer.
bool take_folder_changes(int fd)
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Normally reached with EAGAIN, when the queue is empty; other errors end the loop as well
        // and do not undo a change already seen.
        return changed;
    }
}

std::error_code free_space(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0)
        return last_error();
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4096000. The cast comes first so that the product is computed
    // in 64 bits.
    bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    return {};
}

std::optional<ProcessId> start_program(const std::string& program, const std::string& argument)
{
    // argv takes non-const char pointers, so the texts are copied; the copies need to live only
    // until posix_spawnp returns.
    std::string program_text = program;
    std::string argument_text = argument;
    char* argv[] = {program_text.data(), argument_text.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, so anything but 0 is
    // a failure.
    if (posix_spawnp(&pid, program_text.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    return pid;
}

bool program_finished(ProcessId process)
{
    int status = 0;
    const pid_t done = ::waitpid(process, &status, WNOHANG);
    // waitpid returns 0 while the program runs. An error such as ECHILD, when there is no such
    // child left to wait for, counts as finished, so a poller does not wait forever; EINTR only
    // means asking again later.
    return done == process || (done < 0 && errno != EINTR);
}

} // namespace qvl::platform
