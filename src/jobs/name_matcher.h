#pragma once
// NameMatcher: tests file names (native bytes) against a list of glob patterns such as
// "*.txt;*.md". A pattern without wildcards matches names that contain it. Without case
// sensitivity both sides are case-folded: ASCII directly, other valid UTF-8 through ICU's
// full case folding; a name that is not valid UTF-8 has only its ASCII letters folded.
// With `regex` the text is instead one PCRE2 expression, found anywhere in the name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/pcre2_handles.h"

namespace qvl::jobs {

// Case folding as the matcher applies it (exposed for tests and the content search).
std::string fold_case(std::string_view text);

// Glob match of whole names: `*` any run, `?` one character, `[a-z]` / `[!x]` classes,
// `\` escapes. Characters are UTF-8 sequences; a byte that is not part of one counts alone.
bool glob_match(std::string_view pattern, std::string_view name);

class ContentPattern;

class NameMatcher {
public:
    // With `regex`, an empty text or "*" still matches every name; an invalid
    // expression matches none and error() says why.
    NameMatcher(std::string_view patterns, bool case_sensitive, bool regex = false);
    ~NameMatcher();
    // A copy has match data of its own, so it may go to another thread.
    NameMatcher(const NameMatcher& other);
    NameMatcher& operator=(const NameMatcher& other);
    NameMatcher(NameMatcher&&) noexcept = default;
    NameMatcher& operator=(NameMatcher&&) noexcept = default;

    // Why the expression is invalid ("missing closing parenthesis at the end"); empty when valid.
    const std::string& error() const { return error_; }

    // True when any pattern matches (or there are none). Not thread-safe: one per thread.
    bool matches(std::string_view name) const;
    bool matches_everything() const { return patterns_.empty() && !expression_ && error_.empty(); }

private:
    enum class Kind { suffix, prefix, contains, glob };
    struct Pattern {
        Kind kind;
        std::string text;
    };
    std::vector<Pattern> patterns_;
    bool case_sensitive_;
    mutable std::string folded_;
    std::shared_ptr<const ContentPattern> expression_;
    Pcre2MatchDataPtr match_data_;
    std::string error_;
};

} // namespace qvl::jobs
