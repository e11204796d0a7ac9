#pragma once
// ContentMatcher: looks for a ContentPattern inside one file at a time, read in large
// blocks. One matcher per searching thread: it owns the read buffer and PCRE2's match data.
// A file whose first block holds a NUL byte counts as binary and is skipped unless asked.
// Byte strings carry the tail of each block into the next, so a match across a block
// boundary is found; expressions are matched on whole lines, as grep does, so a block is
// cut after its last line end and the unfinished line is carried into the next.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "jobs/content_pattern.h"

namespace qvl::jobs {

class ContentMatcher {
public:
    explicit ContentMatcher(std::shared_ptr<const ContentPattern> pattern, bool search_binary = false,
                            std::size_t block_size = 256 * 1024);
    ContentMatcher(const ContentMatcher&) = delete;
    ContentMatcher& operator=(const ContentMatcher&) = delete;

    enum class Result { found, not_found, binary, read_error, match_error, cancelled };

    // Reads `fd` from its current offset. `bytes_read` receives how much was read; after
    // read_error read_error() tells why, after match_error match_error_text() does.
    Result search(int fd, const std::atomic<bool>& cancel, std::uint64_t& bytes_read);

    std::error_code read_error() const { return read_error_; }
    const std::string& match_error_text() const { return match_error_; }

private:
    enum class LineMatch { found, not_found, error };
    LineMatch match_lines(const char* begin, const char* end);
    int match_once(const char* begin, const char* end);

    std::shared_ptr<const ContentPattern> pattern_;
    bool search_binary_;
    std::size_t block_size_;
    std::vector<char> buffer_;
    Pcre2MatchDataPtr match_data_;
    Pcre2MatchContextPtr match_context_;
    Pcre2JitStackPtr jit_stack_;
    std::error_code read_error_;
    std::string match_error_;
};

} // namespace qvl::jobs
