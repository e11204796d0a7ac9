/*
 * Tests names against a filter, either a semicolon-separated list of globs or one regular
 * expression. The constructor prepares the filter once: it folds each pattern and turns it into a
 * plain suffix, prefix or substring test where it can, leaving the rest to glob_match(). matches()
 * folds the name through the same fold_into() and tries the patterns until one fits. An empty
 * pattern list accepts everything, so an invalid expression is told apart by its error text.
 */
#include "jobs/name_matcher.h"

#include "jobs/content_pattern.h"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

namespace qvl::jobs {
namespace {

bool is_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool is_valid_utf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

void fold_ascii(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};

bool fold_unicode(std::string_view text, std::string& out)
{
    // One case map per thread, opened at the first text that needs it. If opening fails the null
    // stays, and this thread folds only ASCII letters from then on.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    }();
    if (!map)
        return false;
    // Folding can lengthen text: U+0390 takes two bytes and folds to three characters of two bytes
    // each. The buffer for it is 2 * 3 + 16 = 22 bytes, so its 6 fit at the first call.
    out.resize(text.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    auto length = ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                        text.data(), static_cast<std::int32_t>(text.size()), &status);
    // On overflow ICU returns the length it needs. The status must be cleared before the second
    // call, because ICU functions do nothing when handed a failure. An exact fit yields only a
    // warning about the missing terminator, which U_FAILURE lets pass.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                       text.data(), static_cast<std::int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

// `text` must not be a view of `out`: fold_unicode() resizes `out` before it reads `text`.
void fold_into(std::string_view text, std::string& out)
{
    if (is_ascii(text) || !is_valid_utf8(text) || !fold_unicode(text, out)) {
        out.assign(text);
        fold_ascii(out);
    }
}

// Length of the character at `i`: a well-formed UTF-8 sequence, else one byte.
std::size_t unit_at(std::string_view text, std::size_t i, UChar32& value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto next = static_cast<std::int32_t>(i);
    U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), value);
    // 0x110000 is one past the last code point: byte 0xFF becomes 0x1100FF, which no range between
    // real characters includes.
    if (value < 0) {
        // Keep stray bytes distinct from every real character.
        value = 0x110000 + bytes[i];
        return 1;
    }
    return static_cast<std::size_t>(next) - i;
}

// Matches the class that starts at pattern[p] == '['. Returns false in `valid` when the
// class has no closing bracket, so the caller takes '[' literally.
bool match_class(std::string_view pattern, std::size_t& p, UChar32 c, bool& valid)
{
    std::size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // A ']' right after the opening or the negation is a member, not the end: "[]a]" matches ']'
    // or 'a'.
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        UChar32 low;
        i += unit_at(pattern, i, low);
        UChar32 high = low;
        // A '-' just before the closing bracket is a member too: "[a-]" matches 'a' or '-', while
        // "[a-c]" takes 'c' as the upper end.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']')
            i += 1 + unit_at(pattern, i + 1, high);
        if (low <= c && c <= high)
            matched = true;
    }
    if (i >= pattern.size()) {
        valid = false;
        return false;
    }
    valid = true;
    p = i + 1;
    return matched != negate;
}

bool has_wildcards(std::string_view text)
{
    return text.find_first_of("*?[\\") != std::string_view::npos;
}

} // namespace

std::string fold_case(std::string_view text)
{
    std::string out;
    fold_into(text, out);
    return out;
}

// Remembers only the latest star; on a mismatch that star takes one more character and matching
// resumes behind it. For "a*b" on "acbab" the star first covers "c", but "ab" is left over, so it
// grows to "cba" and the last 'b' fits. Earlier stars need no second try, since the latest can
// cover whatever they would.
bool glob_match(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_n = n;
                continue;
            }
            UChar32 value;
            const std::size_t length = unit_at(name, n, value);
            if (c == '?') {
                ++p;
                n += length;
                continue;
            }
            if (c == '[') {
                bool valid = false;
                std::size_t next = p;
                const bool matched = match_class(pattern, next, value, valid);
                // A closed class that does not fit falls through to the star retry below; an
                // unclosed one is compared as a plain '['.
                if (valid) {
                    if (matched) {
                        p = next;
                        n += length;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                std::size_t literal = p;
                // A backslash at the very end has nothing to escape and stands for itself.
                if (c == '\\' && p + 1 < pattern.size())
                    literal = p + 1;
                if (pattern[literal] == name[n]) {
                    p = literal + 1;
                    ++n;
                    continue;
                }
            }
        }
        if (star_p == std::string_view::npos)
            return false;
        UChar32 skipped;
        // The star grows by a whole character, so the retry does not begin inside a UTF-8
        // sequence.
        star_n += unit_at(name, star_n, skipped);
        n = star_n;
        p = star_p;
    }
    // Stars left over match an empty run: "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Leaves one of four states: error_ set, expression_ set, at least one entry in patterns_, or none
// of these, when every name matches.
NameMatcher::NameMatcher(std::string_view patterns, bool case_sensitive, bool regex)
    : case_sensitive_(case_sensitive)
{
    if (regex) {
        if (patterns.empty() || patterns == "*")
            return;
        // Compiled as the content search compiles its expressions, with the same errors.
        auto compiled = ContentPattern::compile({std::string(patterns), true, case_sensitive});
        if (!compiled.pattern) {
            error_ = std::move(compiled.error);
            return;
        }
        expression_ = std::move(compiled.pattern);
        match_data_.reset(pcre2_match_data_create_from_pattern(expression_->code(), nullptr));
        return;
    }
    // With `<=` the empty piece after a final ';' still comes round and is skipped. In "*.txt;
    // *.md" the pieces span 0 to 5 and 6 to 11; start then becomes 12, past the size of 11, and
    // the loop ends.
    std::size_t start = 0;
    while (start <= patterns.size()) {
        auto end = patterns.find(';', start);
        if (end == std::string_view::npos)
            end = patterns.size();
        std::string_view part = patterns.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        start = end + 1;
        if (part.empty())
            continue;

        std::string text = case_sensitive_ ? std::string(part) : fold_case(part);
        std::string_view body = text;
        const bool leading_star = !body.empty() && body.front() == '*';
        const bool trailing_star = body.size() > 1 && body.back() == '*';
        if (leading_star)
            body.remove_prefix(1);
        if (trailing_star)
            body.remove_suffix(1);
        if (body.empty()) {
            // "*" (or "**"): every name matches, so the other patterns do not matter.
            patterns_.clear();
            return;
        }
        // Examples: "*.txt" becomes the suffix ".txt", "read*" the prefix "read", and both "a" and
        // "*a*" a search for "a". "a*b" stays a glob and keeps its full text, outer stars
        // included. In "a\*" the stripped body ends in a backslash, so it goes to glob_match()
        // too, where the star is literal.
        if (has_wildcards(body))
            patterns_.push_back({Kind::glob, std::move(text)});
        else if (leading_star && !trailing_star)
            patterns_.push_back({Kind::suffix, std::string(body)});
        else if (trailing_star && !leading_star)
            patterns_.push_back({Kind::prefix, std::string(body)});
        else
            patterns_.push_back({Kind::contains, std::string(body)});
    }
}

NameMatcher::~NameMatcher() = default;

// The compiled expression is shared; folded_ is only scratch space for matches() and starts empty.
NameMatcher::NameMatcher(const NameMatcher& other)
    : patterns_(other.patterns_)
    , case_sensitive_(other.case_sensitive_)
    , expression_(other.expression_)
    , error_(other.error_)
{
    if (expression_)
        match_data_.reset(pcre2_match_data_create_from_pattern(expression_->code(), nullptr));
}

NameMatcher& NameMatcher::operator=(const NameMatcher& other)
{
    // The temporary selects the move assignment, which takes over the new match data; assigning
    // `other` directly would call this operator again.
    if (this != &other)
        *this = NameMatcher(other);
    return *this;
}

bool NameMatcher::matches(std::string_view name) const
{
    if (!error_.empty())
        return false;
    // PCRE2 returns a negative number both for no match and for its errors, so a match that could
    // not be completed counts as none.
    if (expression_)
        return pcre2_match(expression_->code(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                           match_data_.get(), nullptr)
               >= 0;
    if (patterns_.empty())
        return true;
    std::string_view subject = name;
    if (!case_sensitive_) {
        fold_into(name, folded_);
        subject = folded_;
    }
    for (const Pattern& pattern : patterns_) {
        switch (pattern.kind) {
        case Kind::suffix:
            if (subject.ends_with(pattern.text))
                return true;
            break;
        case Kind::prefix:
            if (subject.starts_with(pattern.text))
                return true;
            break;
        case Kind::contains:
            if (subject.find(pattern.text) != std::string_view::npos)
                return true;
            break;
        case Kind::glob:
            if (glob_match(pattern.text, subject))
                return true;
            break;
        }
    }
    return false;
}

} // namespace qvl::jobs
