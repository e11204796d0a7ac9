#pragma once
// FilePages: a file read on demand, a window of it at a time, for a view that shows
// any part of a file of any size at once. It reads with pread rather than a memory
// mapping, so a file that shrinks while it is shown gives short reads, not a crash.

#include "core/platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace qvl::platform {

class FilePages {
public:
    // Opens `path` for reading (links followed); a failure is in `error`.
    FilePages(const std::string& path, std::error_code& error);

    // The size when the file was opened or last refreshed.
    std::uint64_t size() const { return size_; }
    // Up to `length` bytes from `offset`, fewer at the end of the file (or where a read
    // fails). The view stays valid until the next call.
    std::string_view read(std::uint64_t offset, std::size_t length);
    // Takes the file's size and times anew and drops what was read; true when they
    // changed since the last look.
    bool refresh();
    // Whether the file on disk changed (size or modification time) since it was opened
    // or refreshed, without dropping anything.
    bool changed_on_disk() const;

private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::int64_t modified_ns_ = 0;
    std::uint64_t inode_ = 0;
    std::string window_;
    std::uint64_t window_offset_ = 0;
};

} // namespace qvl::platform
