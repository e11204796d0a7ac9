#pragma once
// ContentMatcher: finds a byte string inside a file, read in large blocks. The tail of
// each block is carried into the next, so a match across a block boundary is found.
// Without case sensitivity ASCII letters are folded on both sides.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvl::jobs {

class ContentMatcher {
public:
    ContentMatcher(std::string needle, bool case_sensitive, std::size_t block_size = 256 * 1024);
    // The searcher points into needle_.
    ContentMatcher(const ContentMatcher&) = delete;
    ContentMatcher& operator=(const ContentMatcher&) = delete;

    enum class Result { found, not_found, read_error, cancelled };

    // Reads `fd` from its current offset. `bytes_read` receives how much was read.
    Result search(int fd, const std::atomic<bool>& cancel, std::uint64_t& bytes_read);

    const std::string& needle() const { return needle_; }

private:
    std::string needle_;
    bool case_sensitive_;
    std::size_t block_size_;
    std::vector<char> buffer_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
};

} // namespace qvl::jobs
