/*
 * Hands out the entries of an open directory one at a time. On Linux next() drains a buffer that
 * getdents64 fills, and asks again once offset_ reaches filled_. Elsewhere readdir runs on a
 * duplicate descriptor, because closedir would otherwise close the caller's. The end and an error
 * both return false, so a caller reads error() afterwards.
 */
#include "jobs/dir_reader.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qvl::jobs {
namespace {

constexpr std::size_t buffer_size = 64 * 1024;

bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

#ifdef __linux__

DirReader::DirReader(int fd)
    : fd_(fd)
    , buffer_(std::make_unique<char[]>(buffer_size))
{
}

DirReader::~DirReader() = default;

bool DirReader::next(std::string_view& name, unsigned char& type)
{
    for (;;) {
        if (offset_ >= filled_) {
            const ssize_t n = ::getdents64(fd_, buffer_.get(), buffer_size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error_ = errno;
                return false;
            }
            if (n == 0)
                return false;
            filled_ = static_cast<std::size_t>(n);
            offset_ = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + offset_);
        // Records differ in length, so d_reclen leads to the next one. Advancing before the dot
        // check keeps the skip from meeting the same entry again.
        offset_ += entry->d_reclen;
        if (is_dot_or_dotdot(entry->d_name))
            continue;
        name = entry->d_name;
        type = entry->d_type;
        return true;
    }
}

#else

DirReader::DirReader(int fd)
    : fd_(::dup(fd))
{
    dir_ = fd_ >= 0 ? ::fdopendir(fd_) : nullptr;
    if (!dir_) {
        error_ = errno;
        if (fd_ >= 0)
            ::close(fd_);
    }
}

DirReader::~DirReader()
{
    if (dir_)
        ::closedir(dir_);
}

bool DirReader::next(std::string_view& name, unsigned char& type)
{
    while (dir_) {
        // readdir returns null at the end and on an error alike; errno, cleared first, tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            error_ = errno;
            return false;
        }
        if (is_dot_or_dotdot(entry->d_name))
            continue;
        name = entry->d_name;
        type = entry->d_type;
        return true;
    }
    return false;
}

#endif

} // namespace qvl::jobs
