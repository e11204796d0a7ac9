#include "jobs/content_pattern.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace qvl::jobs {
namespace {

constexpr std::array<unsigned char, 256> ascii_lower_table()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}
constexpr auto ascii_lower = ascii_lower_table();

// How common a byte is in text and source code, most common first; bytes not listed are
// rarer than all of these. memchr stops at every occurrence of the byte it looks for, so
// the rarest byte of the needle makes the fewest false starts.
constexpr std::string_view common_bytes =
    " etaoinsrlcdhu_\nmpfgybT\tE;,.()SRAIN*ODLC/v=w-kx#P0M1F\"G2B>U<H{}:34W5[]86&97+'zj|!qV%K\\Y?@J$X^Z~Q`";

constexpr std::array<int, 256> frequency_rank_table()
{
    std::array<int, 256> rank{};
    for (std::size_t i = 0; i < common_bytes.size(); ++i)
        rank[static_cast<unsigned char>(common_bytes[i])] = static_cast<int>(common_bytes.size() - i);
    return rank;
}
constexpr auto frequency_rank = frequency_rank_table();

bool is_ascii(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool is_letter(unsigned char c)
{
    return ascii_lower[c] >= 'a' && ascii_lower[c] <= 'z';
}

// Where the needle's rarest byte sits; a folded letter counts as common as its commoner case.
std::size_t rarest_index(const std::string& needle, bool folded)
{
    std::size_t best = 0;
    int best_rank = 1 << 30;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        const auto c = static_cast<unsigned char>(needle[i]);
        int rank = frequency_rank[c];
        if (folded && is_letter(c))
            rank = std::max(rank, frequency_rank[c - 'a' + 'A']);
        if (rank < best_rank) {
            best_rank = rank;
            best = i;
        }
    }
    return best;
}

// PCRE2 reports where an expression went wrong as a byte offset; people count characters.
std::string error_text(int code, std::size_t offset, const std::string& pattern)
{
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(code, message.data(), message.size());
    std::string text(reinterpret_cast<const char*>(message.data()));
    offset = std::min(offset, pattern.size());
    if (offset == pattern.size())
        return text + " at the end";
    const auto character = 1 + std::count_if(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(offset),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return text + " at character " + std::to_string(character);
}

} // namespace

CompiledContentPattern ContentPattern::compile(const ContentQuery& query)
{
    std::shared_ptr<ContentPattern> pattern(new ContentPattern);
    // Lines are matched as grep does: ^ and $ at each line's start and end. Files need not
    // be valid UTF-8; invalid sequences simply never match.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!query.case_sensitive)
        options |= PCRE2_CASELESS;
    if (query.regex)
        options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX | PCRE2_UCP;
    else
        options |= PCRE2_LITERAL;
    // Plain text needs PCRE2 only to fold cases by Unicode rules: a needle in ASCII folds
    // by the ASCII table, which the byte-string path does fast.
    if (query.regex || (!query.case_sensitive && !is_ascii(query.text))) {
        int error = 0;
        PCRE2_SIZE error_offset = 0;
        pattern->code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(query.text.data()), query.text.size(),
                                           options, &error, &error_offset, nullptr));
        if (pattern->code_) {
            // Without the JIT (not built for this machine) the interpreter does the same work.
            pcre2_jit_compile(pattern->code_.get(), PCRE2_JIT_COMPLETE);
            return {std::move(pattern), {}};
        }
        if (query.regex)
            return {nullptr, error_text(error, error_offset, query.text)};
        // Plain text that is not UTF-8 has no Unicode cases: fold its ASCII letters only.
    }
    pattern->folded_ = !query.case_sensitive;
    pattern->needle_ = query.text;
    if (pattern->folded_)
        for (char& c : pattern->needle_)
            c = static_cast<char>(ascii_lower[static_cast<unsigned char>(c)]);
    pattern->rare_index_ = rarest_index(pattern->needle_, pattern->folded_);
    return {std::move(pattern), {}};
}

const char* ContentPattern::find(const char* begin, const char* end) const
{
    if (needle_.empty())
        return begin;
    if (static_cast<std::size_t>(end - begin) < needle_.size())
        return nullptr;
    return folded_ ? find_folded(begin, end) : find_exact(begin, end);
}

const char* ContentPattern::find_exact(const char* begin, const char* end) const
{
    const char rare = needle_[rare_index_];
    // The rare byte of a match lies in [first, limit).
    const char* from = begin + rare_index_;
    const char* const limit = end - needle_.size() + rare_index_ + 1;
    while (from < limit) {
        const auto* hit = static_cast<const char*>(std::memchr(from, rare, static_cast<std::size_t>(limit - from)));
        if (!hit)
            return nullptr;
        const char* start = hit - rare_index_;
        if (std::memcmp(start, needle_.data(), needle_.size()) == 0)
            return start;
        from = hit + 1;
    }
    return nullptr;
}

const char* ContentPattern::find_folded(const char* begin, const char* end) const
{
    const auto lower = static_cast<unsigned char>(needle_[rare_index_]);
    const unsigned char upper = is_letter(lower) ? static_cast<unsigned char>(lower - 'a' + 'A') : lower;
    const char* const limit = end - needle_.size() + rare_index_ + 1;
    auto next = [limit](const char* from, unsigned char byte) -> const char* {
        return from < limit ? static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(limit - from)))
                            : nullptr;
    };
    // The next occurrence of each case, so that neither scan is repeated.
    const char* next_lower = next(begin + rare_index_, lower);
    const char* next_upper = upper == lower ? nullptr : next(begin + rare_index_, upper);
    while (next_lower || next_upper) {
        const bool take_lower = next_lower && (!next_upper || next_lower < next_upper);
        const char* hit = take_lower ? next_lower : next_upper;
        const char* start = hit - rare_index_;
        std::size_t i = 0;
        while (i < needle_.size() && ascii_lower[static_cast<unsigned char>(start[i])] == static_cast<unsigned char>(needle_[i]))
            ++i;
        if (i == needle_.size())
            return start;
        if (take_lower)
            next_lower = next(hit + 1, lower);
        else
            next_upper = next(hit + 1, upper);
    }
    return nullptr;
}

} // namespace qvl::jobs
