/*
 * Ties each PCRE2 object type to its own free function through a stateless deleter, so the handles
 * can be moved but not copied, and an empty one frees nothing.
 */
#pragma once
// Owning handles for PCRE2 (8-bit code units), so every object is freed exactly once.

#include <memory>

#ifndef PCRE2_CODE_UNIT_WIDTH
// Must come before pcre2.h, which uses it to map plain names such as pcre2_match to their 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

namespace qvl::jobs {

struct Pcre2CodeDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
using Pcre2CodePtr = std::unique_ptr<pcre2_code, Pcre2CodeDeleter>;

struct Pcre2MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using Pcre2MatchDataPtr = std::unique_ptr<pcre2_match_data, Pcre2MatchDataDeleter>;

struct Pcre2MatchContextDeleter {
    void operator()(pcre2_match_context* context) const noexcept { pcre2_match_context_free(context); }
};
using Pcre2MatchContextPtr = std::unique_ptr<pcre2_match_context, Pcre2MatchContextDeleter>;

struct Pcre2JitStackDeleter {
    void operator()(pcre2_jit_stack* stack) const noexcept { pcre2_jit_stack_free(stack); }
};
using Pcre2JitStackPtr = std::unique_ptr<pcre2_jit_stack, Pcre2JitStackDeleter>;

} // namespace qvl::jobs
