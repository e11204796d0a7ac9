// The copy steps of the platform layer on POSIX (Linux): see "Copying" in platform.h.

#include "core/platform/platform.h"

#include "core/platform/file_error.h"
#include "core/platform/posix_error.h"
#include "core/platform/sparse_copy.h"
#include "core/platform/temp_name.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

constexpr std::size_t fallback_buffer = 1024 * 1024;
constexpr int name_attempts = 100;

timespec to_timespec(std::int64_t seconds, std::uint32_t nanoseconds)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    return ts;
}

// Errors after which copy_file_range is given up for plain reads and writes.
bool copy_range_unsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF
        || error == EPERM || error == ETXTBSY;
}

bool proc_fd_links_available()
{
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

std::string fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Makes something under a fresh partial name for `name` with `make`, which gets the
// partial name and returns 0, or -1 with errno, like the POSIX calls it wraps.
template <typename Make>
std::error_code make_under_partial_name(std::string_view name, std::string& temp, Make make)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        temp = partial_name(name);
        if (make(temp.c_str()) == 0)
            return {};
        if (errno != EEXIST)
            return last_error();
    }
    temp.clear();
    return FileError::no_unique_name;
}

} // namespace

std::error_code copy_data(int in, int out, std::uint64_t size, std::size_t chunk, const std::atomic<bool>& cancel,
                          const std::function<void(std::uint64_t)>& progress, std::uint64_t& copied,
                          bool& cancelled)
{
    copied = 0;
    cancelled = false;
    if (size > 0 && has_holes(in))
        return copy_keeping_holes(
            in, out, size, chunk,
            [&](std::uint64_t n) {
                if (progress)
                    progress(n);
                return !cancel.load(std::memory_order_relaxed);
            },
            copied, cancelled);
    bool use_copy_range = true;
    std::unique_ptr<char[]> buffer;
    // Files that report no size (procfs and the like) may still have content.
    const bool to_end = size == 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) {
            cancelled = true;
            return {};
        }
        // Stopping at the known size saves the call that would only report the end.
        if (!to_end && copied >= size)
            return {};
        const std::size_t want = to_end ? chunk : static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - copied));
        ssize_t n;
        if (use_copy_range) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (copied == 0 && copy_range_unsupported(errno)) {
                    use_copy_range = false;
                    continue;
                }
                return last_error();
            }
            if (n == 0 && copied == 0) {
                // Some file systems (procfs, sysfs) report no data to copy_file_range.
                use_copy_range = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer = std::make_unique<char[]>(fallback_buffer);
            n = ::read(in, buffer.get(), std::min(want, fallback_buffer));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            if (n > 0)
                if (auto error = write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(n))))
                    return error;
        }
        if (n == 0)
            return {};
        copied += static_cast<std::uint64_t>(n);
        if (progress)
            progress(static_cast<std::uint64_t>(n));
    }
}

PendingFile PendingFile::create(int folder_fd, std::string_view name, std::error_code& error)
{
    error.clear();
    PendingFile file;
    file.folder_fd_ = folder_fd;
    file.name_ = name;
    if (proc_fd_links_available()) {
        file.fd_.reset(::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.fd_)
            return file;
        // Not every file system has unnamed files; a partial name does as well.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = last_error();
            return {};
        }
    }
    error = make_under_partial_name(name, file.temp_name_, [&file, folder_fd](const char* temp) {
        file.fd_.reset(::openat(folder_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
        return file.fd_ ? 0 : -1;
    });
    if (error)
        return {};
    return file;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_))
    , folder_fd_(other.folder_fd_)
    , name_(std::move(other.name_))
    , temp_name_(std::exchange(other.temp_name_, {}))
{
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        folder_fd_ = other.folder_fd_;
        name_ = std::move(other.name_);
        temp_name_ = std::exchange(other.temp_name_, {});
    }
    return *this;
}

PendingFile::~PendingFile()
{
    discard();
}

void PendingFile::discard() noexcept
{
    fd_.reset();
    if (!temp_name_.empty())
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    temp_name_.clear();
}

std::error_code PendingFile::install(const std::string& target, bool replace)
{
    if (temp_name_.empty()) {
        const std::string source = fd_path(fd_.get());
        const auto link_at = [this, &source](const char* name) {
            return ::linkat(AT_FDCWD, source.c_str(), folder_fd_, name, AT_SYMLINK_FOLLOW);
        };
        if (!replace) {
            if (link_at(target.c_str()) != 0)
                return last_error();
            fd_.reset();
            return {};
        }
        // An unnamed file cannot replace in one step: it gets a partial name first.
        if (auto error = make_under_partial_name(name_, temp_name_, link_at))
            return error;
    }
    if (const auto error = rename_at(folder_fd_, temp_name_, folder_fd_, target, replace))
        return error;
    temp_name_.clear();
    fd_.reset();
    return {};
}

std::error_code write_file_copy(int in, const FileStatus& source, int out, std::size_t chunk,
                                const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& progress,
                                bool verify_size, std::uint64_t& copied, bool& cancelled)
{
    if (auto error = copy_data(in, out, source.size, chunk, cancel, progress, copied, cancelled); error || cancelled)
        return error;
    if (verify_size) {
        // The source may go away after this: its copy must be complete.
        FileStatus written;
        if (auto error = file_status(out, written))
            return error;
        if (written.size != copied || (source.size != 0 && copied != source.size))
            return FileError::size_mismatch;
    }
    if (::fchmod(out, source.mode) != 0)
        return last_error();
    const timespec times[2] = {to_timespec(source.atime_seconds, source.atime_nanoseconds),
                               to_timespec(source.mtime_seconds, source.mtime_nanoseconds)};
    if (::futimens(out, times) != 0)
        return last_error();
    return {};
}

std::error_code copy_node(const std::string& source, const FileStatus& status, int folder_fd,
                          const std::string& name, bool replace)
{
    std::string link_target;
    struct stat node {};
    if (status.type == FileType::symlink) {
        if (auto error = read_link(source, link_target))
            return error;
    } else if (::lstat(source.c_str(), &node) != 0) {
        return last_error();
    }
    const auto make = [&](const char* entry) {
        return status.type == FileType::symlink ? ::symlinkat(link_target.c_str(), folder_fd, entry)
                                                : ::mknodat(folder_fd, entry, node.st_mode, node.st_rdev);
    };
    if (!replace) {
        if (make(name.c_str()) != 0) // fails with EEXIST rather than replace
            return last_error();
    } else {
        std::string temp;
        if (auto error = make_under_partial_name(name, temp, make))
            return error;
        if (auto error = rename_at(folder_fd, temp, folder_fd, name, true)) {
            ::unlinkat(folder_fd, temp.c_str(), 0);
            return error;
        }
    }
    // A node made by mknod has its mode cut by the umask; a link has no mode of its own.
    if (status.type != FileType::symlink && ::fchmodat(folder_fd, name.c_str(), status.mode, 0) != 0)
        return last_error();
    const timespec times[2] = {to_timespec(status.atime_seconds, status.atime_nanoseconds),
                               to_timespec(status.mtime_seconds, status.mtime_nanoseconds)};
    if (::utimensat(folder_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    return {};
}

std::error_code copy_attributes(const FileStatus& from, int fd)
{
    if (::fchmod(fd, from.mode) != 0)
        return last_error();
    const timespec times[2] = {to_timespec(from.atime_seconds, from.atime_nanoseconds),
                               to_timespec(from.mtime_seconds, from.mtime_nanoseconds)};
    if (::futimens(fd, times) != 0)
        return last_error();
    return {};
}

std::error_code write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace qvl::platform
