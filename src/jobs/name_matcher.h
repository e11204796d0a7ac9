#pragma once
// NameMatcher: tests file names (native bytes) against a list of glob patterns such as
// "*.txt;*.md". A pattern without wildcards matches names that contain it. Without case
// sensitivity both sides are case-folded: ASCII directly, other valid UTF-8 through ICU's
// full case folding; a name that is not valid UTF-8 has only its ASCII letters folded.

#include <string>
#include <string_view>
#include <vector>

namespace qvl::jobs {

// Case folding as the matcher applies it (exposed for tests and the content search).
std::string fold_case(std::string_view text);

// Glob match of whole names: `*` any run, `?` one character, `[a-z]` / `[!x]` classes,
// `\` escapes. Characters are UTF-8 sequences; a byte that is not part of one counts alone.
bool glob_match(std::string_view pattern, std::string_view name);

class NameMatcher {
public:
    NameMatcher(std::string_view patterns, bool case_sensitive);

    // True when any pattern matches (or there are none). Not thread-safe: one per thread.
    bool matches(std::string_view name) const;
    bool matches_everything() const { return patterns_.empty(); }

private:
    enum class Kind { suffix, prefix, contains, glob };
    struct Pattern {
        Kind kind;
        std::string text;
    };
    std::vector<Pattern> patterns_;
    bool case_sensitive_;
    mutable std::string folded_;
};

} // namespace qvl::jobs
