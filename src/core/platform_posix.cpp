#include "core/platform.h"

#include "core/file_error.h"
#include "core/file_info.h"
#include "core/sparse_copy.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawned programs inherit the environment.
extern char** environ;

namespace qvl::platform {
namespace {

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

FileType type_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::regular;
    if (S_ISDIR(mode))
        return FileType::directory;
    if (S_ISLNK(mode))
        return FileType::symlink;
    return FileType::other;
}

void fill_status(const struct stat& st, FileStatus& out)
{
    out.type = type_of(st.st_mode);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.atime_seconds = st.st_atim.tv_sec;
    out.atime_nanoseconds = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
    out.mtime_seconds = st.st_mtim.tv_sec;
    out.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.device = st.st_dev;
    out.inode = st.st_ino;
}

bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The directory part of a path with its trailing separator ("" for a bare name), so
// a temporary file can be made beside the path's final component.
std::string directory_prefix(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Creates something under a fresh temporary name beside `destination` with `make`,
// which returns 0 or -1 with errno like the POSIX calls it wraps.
template <typename Make>
std::error_code make_beside(const std::string& destination, std::string& temp_path, Make make)
{
    static thread_local std::minstd_rand generator(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string prefix = directory_prefix(destination) + ".qvl-tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = prefix;
        for (int i = 0; i < 8; ++i)
            temp_path += alphabet[generator() % (sizeof(alphabet) - 1)];
        if (make(temp_path.c_str()) == 0)
            return {};
        if (errno != EEXIST)
            return last_error();
    }
    return FileError::no_unique_name;
}

// Removes a temporary file on every path that does not hand it over by rename.
class TempGuard {
public:
    explicit TempGuard(std::string path) : path_(std::move(path)) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    std::error_code commit(const std::string& destination)
    {
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            return last_error();
        path_.clear();
        return {};
    }

private:
    std::string path_;
};

// Copies all data from `in` to `out`: in-kernel copy where the file systems allow it,
// then sendfile, then plain reads and writes.
std::error_code copy_data(int in, int out)
{
    bool try_range = true;
    bool try_sendfile = true;
    std::uint64_t copied = 0;
    constexpr std::size_t chunk = std::size_t(1) << 30;
    while (try_range) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0 && copied > 0)
            return {};
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing copied: either unsupported here or a file whose size the kernel
        // reports as 0 although it has data. Both are settled by the fallbacks.
        if (n < 0 && copied > 0)
            return last_error();
        try_range = false;
    }
    while (try_sendfile) {
        const ssize_t n = ::sendfile(out, in, nullptr, chunk);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        if (copied > 0 || (errno != EINVAL && errno != ENOSYS))
            return last_error();
        try_sendfile = false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            done += w;
        }
    }
}

std::error_code read_link_target(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return last_error();
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

timespec to_timespec(std::int64_t seconds, std::uint32_t nanoseconds)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    return ts;
}

} // namespace

std::string home_directory()
{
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
    if (!directory.empty() && directory.back() != '/')
        joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string_view final_component(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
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

bool is_absent(std::error_code error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
        || error == std::errc::too_many_symbolic_link_levels;
}

bool to_local_time(std::int64_t seconds, std::uint32_t nanoseconds, LocalDateTime& out)
{
    const auto time = static_cast<time_t>(seconds);
    if (static_cast<std::int64_t>(time) != seconds)
        return false;
    tm parts{};
    if (!::localtime_r(&time, &parts) || parts.tm_year > INT_MAX - 1900)
        return false;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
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
        if (errno != ENOENT)
            return false;
        existing = textual_parent(existing);
        if (existing.empty())
            existing.assign(1, '.');
    }
    UniqueFd current(::open(existing.c_str(), O_PATH | O_CLOEXEC));
    while (current) {
        if (::fstat(current.get(), &st) != 0)
            return false;
        if (st.st_dev == directory.device && st.st_ino == directory.inode)
            return true;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent_st;
        if (!parent || ::fstat(parent.get(), &parent_st) != 0)
            return false;
        if (parent_st.st_dev == st.st_dev && parent_st.st_ino == st.st_ino)
            return false; // reached the root
        current = std::move(parent);
    }
    return false;
}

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
    UniqueFd fd(::open(openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return last_error();
    UniqueDir dir(::fdopendir(fd.get()));
    if (!dir)
        return last_error();
    fd.release();
    const int dir_fd = ::dirfd(dir.get());
    struct stat st;
    FileStatus entry_status;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno)
                return last_error();
            return {};
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (!include_dot_names || is_dot_or_dot_dot(name)))
            continue;
        if (::fstatat(dir_fd, name, &st, 0) != 0)
            continue;
        fill_status(st, entry_status);
        visit(std::string_view(name), entry_status);
    }
}

std::error_code directory_names(const std::string& path, std::vector<std::string>& names)
{
    UniqueFd fd(::open(openable_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return last_error();
    UniqueDir dir(::fdopendir(fd.get()));
    if (!dir)
        return last_error();
    fd.release();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno ? last_error() : std::error_code();
        if (!is_dot_or_dot_dot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
}

std::error_code copy_regular_file(const std::string& source, const std::string& destination, bool verify_size)
{
    // O_NONBLOCK keeps a pipe swapped in for the file from blocking the open.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in)
        return last_error();
    struct stat source_st;
    if (::fstat(in.get(), &source_st) != 0)
        return last_error();
    if (!S_ISREG(source_st.st_mode))
        return FileError::not_regular_file;

    std::string temp = directory_prefix(destination) + ".qvl-tmp-XXXXXX";
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out)
        return last_error();
    TempGuard guard(temp);

    if (has_holes(in.get())) {
        std::uint64_t copied = 0;
        bool cancelled = false;
        if (auto error = copy_keeping_holes(in.get(), out.get(), static_cast<std::uint64_t>(source_st.st_size),
                                            std::size_t(1) << 30, {}, copied, cancelled))
            return error;
    } else if (auto error = copy_data(in.get(), out.get())) {
        return error;
    }
    if (verify_size) {
        struct stat now_in, now_out;
        if (::fstat(in.get(), &now_in) != 0 || ::fstat(out.get(), &now_out) != 0)
            return last_error();
        if (now_out.st_size != now_in.st_size || now_in.st_size != source_st.st_size)
            return FileError::size_mismatch;
    }
    if (::fchmod(out.get(), source_st.st_mode & 07777) != 0)
        return last_error();
    const timespec times[2] = {source_st.st_atim, source_st.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return last_error();
    if (::close(out.release()) != 0)
        return last_error();
    return guard.commit(destination);
}

std::error_code copy_symlink(const std::string& source, const std::string& destination)
{
    std::string target;
    if (auto error = read_link_target(source, target))
        return error;
    std::string temp;
    if (auto error = make_beside(destination, temp,
                                 [&](const char* name) { return ::symlink(target.c_str(), name); }))
        return error;
    TempGuard guard(temp);
    return guard.commit(destination);
}

std::error_code copy_special(const std::string& source, const std::string& destination)
{
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return last_error();
    std::string temp;
    if (auto error = make_beside(destination, temp,
                                 [&](const char* name) { return ::mknod(name, st.st_mode, st.st_rdev); }))
        return error;
    TempGuard guard(temp);
    if (::chmod(temp.c_str(), st.st_mode & 07777) != 0)
        return last_error();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0)
        return last_error();
    return guard.commit(destination);
}

std::error_code copy_attributes(const FileStatus& from, const std::string& path)
{
    if (::chmod(path.c_str(), from.mode) != 0)
        return last_error();
    const timespec times[2] = {to_timespec(from.atime_seconds, from.atime_nanoseconds),
                               to_timespec(from.mtime_seconds, from.mtime_nanoseconds)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return last_error();
    return {};
}

std::error_code copy_link_times(const FileStatus& from, const std::string& path)
{
    const timespec times[2] = {to_timespec(from.atime_seconds, from.atime_nanoseconds),
                               to_timespec(from.mtime_seconds, from.mtime_nanoseconds)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    return {};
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

std::error_code make_directory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return last_error();
    return {};
}

std::error_code make_directories(const std::string& path)
{
    const std::string target = openable_path(path);
    if (::mkdir(target.c_str(), 0777) == 0)
        return {};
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
    if (error == EEXIST) {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {};
    }
    return {error, std::generic_category()};
}

std::error_code rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // The file system cannot refuse to replace within the rename; a hard link can, but
    // only for what is not a folder.
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return make_error_code(FileError::no_safe_rename);
    if (::link(from.c_str(), to.c_str()) != 0)
        return last_error();
    if (::unlink(from.c_str()) != 0) {
        const auto error = last_error();
        ::unlink(to.c_str());
        return error;
    }
    return {};
}

std::error_code write_file(const std::string& path, std::string_view data)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return last_error();
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        written += static_cast<std::size_t>(n);
    }
    // Close reports delayed write errors (full disk on some file systems).
    if (::close(fd.release()) != 0)
        return last_error();
    return {};
}

std::error_code free_space(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0)
        return last_error();
    bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    return {};
}

std::optional<ProcessId> start_program(const std::string& program, const std::string& argument)
{
    std::string program_text = program;
    std::string argument_text = argument;
    char* argv[] = {program_text.data(), argument_text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program_text.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    return pid;
}

bool program_finished(ProcessId process)
{
    int status = 0;
    const pid_t done = ::waitpid(process, &status, WNOHANG);
    return done == process || (done < 0 && errno != EINTR);
}

} // namespace qvl::platform
