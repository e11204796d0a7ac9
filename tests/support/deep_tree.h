#pragma once
// Trees deeper than the open-file limit and the system's path length: built one level
// at a time relative to open handles (no path is ever that long), with a lowered
// open-file limit for the test that walks them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "core/platform/platform.h"

// Makes `depth` folders named `name`, each inside the one before, under the folder
// `top`, and the file `file_name` with `content` in every level (top included).
inline void make_deep_tree(const std::string& top, int depth, const std::string& name, const std::string& file_name,
                           const std::string& content = "x")
{
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0; ++level) {
        const int file = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            throw std::runtime_error("cannot write a file of the deep tree");
        ::close(file);
        if (level == depth)
            break;
        if (::mkdirat(fd, name.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make a folder of the deep tree");
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        throw std::runtime_error("cannot open a folder of the deep tree");
    ::close(fd);
}

// The number of levels below `top` made of folders named `name`.
inline int deep_tree_depth(const std::string& top, const std::string& name)
{
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (;;) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return depth;
        fd = next;
        ++depth;
    }
}

// Removes a tree of any depth (std::filesystem stops at the path length limit).
inline void remove_deep_tree(const std::string& top)
{
    std::string failed;
    qvl::platform::remove_tree(top, failed);
}

// The descriptors this process has open.
inline int open_descriptor_count()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1; // the one reading the folder
}

// Lowers the soft limit on open descriptors for the object's life.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("cannot lower the open-file limit");
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    rlimit saved_{};
};
