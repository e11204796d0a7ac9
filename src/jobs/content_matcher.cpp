#include "jobs/content_matcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qvl::jobs {
namespace {

void fold_ascii(char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] >= 'A' && data[i] <= 'Z')
            data[i] = static_cast<char>(data[i] - 'A' + 'a');
}

std::string prepared(std::string needle, bool case_sensitive)
{
    if (!case_sensitive)
        fold_ascii(needle.data(), needle.size());
    return needle;
}

} // namespace

ContentMatcher::ContentMatcher(std::string needle, bool case_sensitive, std::size_t block_size)
    : needle_(prepared(std::move(needle), case_sensitive))
    , case_sensitive_(case_sensitive)
    , block_size_(std::max<std::size_t>(block_size, 1))
    , buffer_(needle_.size() + block_size_)
    , searcher_(needle_.begin(), needle_.end())
{
}

ContentMatcher::Result ContentMatcher::search(int fd, const std::atomic<bool>& cancel, std::uint64_t& bytes_read)
{
    bytes_read = 0;
    if (needle_.empty())
        return Result::found;
    const std::size_t keep_max = needle_.size() - 1;
    std::size_t kept = 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return Result::cancelled;
        const ssize_t n = ::read(fd, buffer_.data() + kept, block_size_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Result::read_error;
        }
        if (n == 0)
            return Result::not_found;
        bytes_read += static_cast<std::uint64_t>(n);
        char* block = buffer_.data() + kept;
        if (!case_sensitive_)
            fold_ascii(block, static_cast<std::size_t>(n));
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        char* begin = buffer_.data();
        char* end = begin + filled;
        if (std::search(begin, end, searcher_) != end)
            return Result::found;
        kept = std::min(keep_max, filled);
        std::memmove(begin, end - kept, kept);
    }
}

} // namespace qvl::jobs
