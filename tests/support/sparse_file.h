#pragma once
// A file of 64 MiB that holds three small pieces of data and holes between and after
// them, for tests that copies keep holes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

constexpr std::uint64_t sparse_file_size = 64ull << 20;

inline const std::vector<std::pair<off_t, std::string>>& sparse_file_pieces()
{
    static const std::vector<std::pair<off_t, std::string>> pieces{
        {0, "head"}, {off_t(20) << 20, "middle"}, {(off_t(40) << 20) + 12345, "unaligned"}};
    return pieces;
}

inline void make_sparse_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (const auto& [offset, text] : sparse_file_pieces())
        written = written && ::pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
    written = written && ::ftruncate(fd, static_cast<off_t>(sparse_file_size)) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot make the sparse file");
}

// Bytes the file takes on disk.
inline std::uint64_t allocated_bytes(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Whether `path` has the sparse file's length, pieces, and zeros around them (sampled).
inline bool has_sparse_file_content(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == sparse_file_size;
    for (const auto& [offset, text] : sparse_file_pieces()) {
        std::string read(text.size() + 2, '?');
        same = same && ::pread(fd, read.data(), read.size(), offset - (offset > 0 ? 1 : 0)) == static_cast<ssize_t>(read.size());
        const std::string expected = offset > 0 ? std::string(1, '\0') + text + '\0' : text + std::string(2, '\0');
        same = same && read == expected;
    }
    char last = '?';
    same = same && ::pread(fd, &last, 1, static_cast<off_t>(sparse_file_size) - 1) == 1 && last == '\0';
    ::close(fd);
    return same;
}
