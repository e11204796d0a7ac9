#pragma once
// The program's diagnostics: every line it prints goes through here, one whole line at
// a time and flushed at once. The failure lines go to standard output, the fixed text
// followed by the failure's own description; lines from Qt and from a failed event
// handler go to standard error.

#include <string>
#include <string_view>

namespace qvl {

// Prints `prefix` and `description` as one line on standard output and flushes it.
// Line breaks inside them (a file name may hold one) become spaces, so one failure is
// always one line.
void print_diagnostic(std::string_view prefix, std::string_view description = {});

// Prints "Application error: {failure}" on standard output: the line the program ends
// with when it cannot start or run its window. `failure` is printed as it is (Qt's own
// start-up failures span several lines).
void print_application_error(std::string_view failure);

// Prints `text` as it is, then a line break, on standard error.
void print_error_line(std::string_view text);

// The operating system's description of the error number `error`.
std::string errno_text(int error);

} // namespace qvl
