#pragma once
// ContentPattern: what a content search looks for, compiled once and then shared read-only
// by the threads that search. A plain text without Unicode case folding is found by
// memchr on its rarest byte and a comparison; everything else (regular expressions, and
// plain text folded by Unicode rules) goes through PCRE2 with its JIT compiler.

#include <cstddef>
#include <memory>
#include <string>

#include "jobs/pcre2_handles.h"

namespace qvl::jobs {

struct ContentQuery {
    std::string text; // bytes; UTF-8 when it comes from the dialog
    bool regex = false;
    bool case_sensitive = false;
};

class ContentPattern;

// The compiled pattern, or, when the text is not a valid expression, why not.
struct CompiledContentPattern {
    std::shared_ptr<const ContentPattern> pattern;
    std::string error; // set exactly when pattern is null
};

class ContentPattern {
public:
    static CompiledContentPattern compile(const ContentQuery& query);

    // True when matches are found by PCRE2, line by line; false for the byte-string path.
    bool uses_pcre2() const { return code_ != nullptr; }
    const pcre2_code* code() const { return code_.get(); }

    // The byte-string path: the first match in [begin, end), or nullptr.
    const char* find(const char* begin, const char* end) const;
    std::size_t needle_size() const { return needle_.size(); }

private:
    ContentPattern() = default;
    const char* find_exact(const char* begin, const char* end) const;
    const char* find_folded(const char* begin, const char* end) const;

    Pcre2CodePtr code_;
    std::string needle_; // ASCII letters lower-cased when folded_
    bool folded_ = false;
    std::size_t rare_index_ = 0; // where the needle's rarest byte is
};

} // namespace qvl::jobs
