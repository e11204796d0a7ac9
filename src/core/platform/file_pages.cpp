#include "core/platform/file_pages.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace qvl::platform {

namespace {

// Reads are made in whole windows of this size around what is asked for, so that a
// view scrolling line by line reads the disk once per window.
constexpr std::size_t window_size = 1 << 20;

} // namespace

FilePages::FilePages(const std::string& path, std::error_code& error) : path_(path)
{
    FileStatus status;
    error = open_for_reading(path, false, fd_, status);
    if (error)
        return;
    size_ = status.size;
    modified_ns_ = status.modified_ns();
    inode_ = status.inode;
}

std::string_view FilePages::read(std::uint64_t offset, std::size_t length)
{
    if (offset >= size_ || length == 0)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    const bool inside = offset >= window_offset_ && offset + length <= window_offset_ + window_.size();
    if (!inside) {
        // The window starts a little before what is asked for: views read backwards too.
        const std::uint64_t start = offset > window_size / 4 ? offset - window_size / 4 : 0;
        const std::size_t wanted = std::max(window_size, length + static_cast<std::size_t>(offset - start));
        window_.resize(wanted);
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(fd_.get(), window_.data() + got, wanted - got, static_cast<off_t>(start + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        window_.resize(got);
        window_offset_ = start;
    }
    const std::size_t from = static_cast<std::size_t>(offset - window_offset_);
    if (from >= window_.size())
        return {};
    return std::string_view(window_).substr(from, length);
}

bool FilePages::changed_on_disk() const
{
    FileStatus status;
    if (platform::status(path_, status))
        return true;
    return status.size != size_ || status.modified_ns() != modified_ns_ || status.inode != inode_;
}

bool FilePages::refresh()
{
    const bool changed = changed_on_disk();
    FileStatus status;
    UniqueFd reopened;
    // A file replaced by a new one (an editor's save) is opened anew.
    if (!open_for_reading(path_, false, reopened, status)) {
        fd_ = std::move(reopened);
        size_ = status.size;
        modified_ns_ = status.modified_ns();
        inode_ = status.inode;
    }
    window_.clear();
    window_offset_ = 0;
    return changed;
}

} // namespace qvl::platform
