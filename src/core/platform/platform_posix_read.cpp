// Reading directories and files in the platform layer on POSIX (Linux): see "Reading
// directories" and "Reading files" in platform.h.

#include "core/platform/platform.h"

#include "core/platform/posix_error.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

constexpr std::size_t dir_buffer_size = 64 * 1024;
// O_NONBLOCK keeps a pipe swapped in for a file from blocking the open.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::optional<FileType> reported_type(unsigned char d_type)
{
    switch (d_type) {
    case DT_UNKNOWN: return std::nullopt;
    case DT_REG: return FileType::regular;
    case DT_DIR: return FileType::directory;
    case DT_LNK: return FileType::symlink;
    default: return FileType::other;
    }
}

} // namespace

std::error_code open_directory(const std::string& path, bool no_follow, UniqueFd& fd)
{
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0)));
    return fd ? std::error_code() : last_error();
}

#ifdef __linux__

DirReader::DirReader(int fd)
    : fd_(fd)
    , buffer_(std::make_unique<char[]>(dir_buffer_size))
{
}

DirReader::~DirReader() = default;

bool DirReader::next(std::string_view& name, std::optional<FileType>& type)
{
    for (;;) {
        if (offset_ >= filled_) {
            const ssize_t n = ::getdents64(fd_, buffer_.get(), dir_buffer_size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error_ = last_error();
                return false;
            }
            if (n == 0)
                return false;
            filled_ = static_cast<std::size_t>(n);
            offset_ = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + offset_);
        offset_ += entry->d_reclen;
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        name = entry->d_name;
        type = reported_type(entry->d_type);
        return true;
    }
}

#else

DirReader::DirReader(int fd)
    : fd_(::dup(fd))
{
    // fdopendir takes over the duplicate; the caller keeps its own descriptor.
    if (fd_ >= 0)
        dir_.reset(::fdopendir(fd_));
    if (!dir_) {
        error_ = last_error();
        if (fd_ >= 0)
            ::close(fd_);
    }
}

DirReader::~DirReader() = default;

bool DirReader::next(std::string_view& name, std::optional<FileType>& type)
{
    while (dir_) {
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (!entry) {
            if (errno != 0)
                error_ = last_error();
            return false;
        }
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        name = entry->d_name;
        type = reported_type(entry->d_type);
        return true;
    }
    return false;
}

#endif

std::error_code open_for_reading(const std::string& path, bool no_follow, UniqueFd& fd)
{
    fd.reset(::open(path.c_str(), read_flags | (no_follow ? O_NOFOLLOW : 0)));
    return fd ? std::error_code() : last_error();
}

std::error_code open_for_reading(const std::string& path, bool no_follow, UniqueFd& fd, FileStatus& out)
{
    if (auto error = open_for_reading(path, no_follow, fd))
        return error;
    return file_status(fd.get(), out);
}

std::error_code open_for_reading_at(int dir_fd, const std::string& name, UniqueFd& fd)
{
    fd.reset(::openat(dir_fd, name.c_str(), read_flags));
    return fd ? std::error_code() : last_error();
}

std::error_code read_some(int fd, void* buffer, std::size_t size, std::size_t& got)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            got = 0;
            return last_error();
        }
    }
}

void advise_sequential(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace qvl::platform
