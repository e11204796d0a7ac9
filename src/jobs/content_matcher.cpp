#include "jobs/content_matcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "core/platform/platform.h"

namespace qvl::jobs {
namespace {

// A line longer than this is searched in pieces; a match across a cut may be missed there.
constexpr std::size_t longest_line = 16 * 1024 * 1024;

const char* find_byte(const char* begin, const char* end, char byte)
{
    return static_cast<const char*>(std::memchr(begin, byte, static_cast<std::size_t>(end - begin)));
}

} // namespace

ContentMatcher::ContentMatcher(std::shared_ptr<const ContentPattern> pattern, bool search_binary,
                               std::size_t block_size)
    : pattern_(std::move(pattern))
    , search_binary_(search_binary)
    , block_size_(std::max<std::size_t>(block_size, 1))
    , buffer_(pattern_->needle_size() + block_size_)
{
    if (pattern_->uses_pcre2()) {
        match_data_.reset(pcre2_match_data_create_from_pattern(pattern_->code(), nullptr));
        match_context_.reset(pcre2_match_context_create(nullptr));
        // The JIT's default 32 KiB stack is too small for some expressions on long lines.
        jit_stack_.reset(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
        if (!match_data_ || !match_context_)
            throw std::bad_alloc();
        if (jit_stack_)
            pcre2_jit_stack_assign(match_context_.get(), nullptr, jit_stack_.get());
    }
}

ContentMatcher::Result ContentMatcher::search(int fd, const std::atomic<bool>& cancel, std::uint64_t& bytes_read)
{
    bytes_read = 0;
    const bool lines = pattern_->uses_pcre2();
    if (!lines && pattern_->needle_size() == 0)
        return Result::found;
    // Byte strings keep needle - 1 bytes of the last block; lines keep the unfinished line.
    const std::size_t overlap = lines ? 0 : pattern_->needle_size() - 1;
    std::size_t kept = 0;
    bool first_block = true;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return Result::cancelled;
        if (buffer_.size() < kept + block_size_)
            buffer_.resize(kept + block_size_);
        char* const begin = buffer_.data();
        std::size_t n = 0;
        if ((read_error_ = platform::read_some(fd, begin + kept, block_size_, n)))
            return Result::read_error;
        bytes_read += n;
        if (first_block) {
            first_block = false;
            if (!search_binary_ && find_byte(begin, begin + n, '\0'))
                return Result::binary;
        }
        const char* const end = begin + kept + n;

        if (!lines) {
            if (n == 0)
                return Result::not_found; // what is kept was searched with the block before
            if (pattern_->find(begin, end))
                return Result::found;
            kept = std::min<std::size_t>(overlap, static_cast<std::size_t>(end - begin));
            std::memmove(begin, end - kept, kept);
            continue;
        }

        if (n == 0) {
            // The last line of a file without a final line end.
            if (kept == 0)
                return Result::not_found;
            const LineMatch last = match_lines(begin, end);
            return last == LineMatch::found ? Result::found
                   : last == LineMatch::error ? Result::match_error
                                              : Result::not_found;
        }
        const auto* last_newline =
            static_cast<const char*>(::memrchr(begin + kept, '\n', static_cast<std::size_t>(n)));
        if (!last_newline && static_cast<std::size_t>(end - begin) < longest_line) {
            kept = static_cast<std::size_t>(end - begin);
            continue;
        }
        // The lines up to the last line end, without it: an empty line after it is no line.
        const char* const lines_end = last_newline ? last_newline : end;
        const LineMatch result = match_lines(begin, lines_end);
        if (result == LineMatch::found)
            return Result::found;
        if (result == LineMatch::error)
            return Result::match_error;
        const char* const rest = last_newline ? last_newline + 1 : end;
        kept = static_cast<std::size_t>(end - rest);
        std::memmove(begin, rest, kept);
    }
}

int ContentMatcher::match_once(const char* begin, const char* end)
{
    return pcre2_match(pattern_->code(), reinterpret_cast<PCRE2_SPTR>(begin), static_cast<PCRE2_SIZE>(end - begin), 0,
                       0, match_data_.get(), match_context_.get());
}

ContentMatcher::LineMatch ContentMatcher::match_lines(const char* begin, const char* end)
{
    auto outcome = [this](int rc) {
        if (rc >= 0)
            return LineMatch::found;
        if (rc == PCRE2_ERROR_NOMATCH)
            return LineMatch::not_found;
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(rc, message.data(), message.size());
        match_error_ = "Regular expression: " + std::string(reinterpret_cast<const char*>(message.data()));
        return LineMatch::error;
    };
    // All lines at once: the common case, fast.
    const int rc = match_once(begin, end);
    if (rc < 0)
        return outcome(rc);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
    const char* match_begin = begin + ovector[0];
    if (!find_byte(match_begin, begin + ovector[1], '\n'))
        return LineMatch::found;
    // The match ran over a line end (\s, [^x], \n): grep's matches lie within one line, so
    // search again line by line, from the line where it started; no match starts earlier.
    const char* line = match_begin;
    while (line > begin && line[-1] != '\n')
        --line;
    for (;;) {
        const char* line_end = find_byte(line, end, '\n');
        if (!line_end)
            line_end = end;
        const LineMatch one = outcome(match_once(line, line_end));
        if (one != LineMatch::not_found || line_end == end)
            return one;
        line = line_end + 1;
    }
}

} // namespace qvl::jobs
