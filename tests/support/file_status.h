#pragma once
// The status of a file system entry for tests that check modes, times, inodes and devices.

#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>

// The entry itself: a link is reported as the link, not followed. An entry that cannot
// be read fails the test and gives a zeroed record.
inline struct stat stat_of(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        ADD_FAILURE() << "no status for " << path;
    return status;
}
