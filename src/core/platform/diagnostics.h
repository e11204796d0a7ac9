#pragma once
// The core's diagnostics: one line each on standard output, the fixed text followed by
// the failure's own description. Every diagnostic line goes through print_diagnostic.

#include <string>
#include <string_view>

namespace qvl {

// Prints `prefix` and `description` as one line and flushes it. Line breaks inside
// them (a file name may hold one) become spaces, so one failure is always one line.
void print_diagnostic(std::string_view prefix, std::string_view description = {});

// The operating system's description of the error number `error`.
std::string errno_text(int error);

} // namespace qvl
