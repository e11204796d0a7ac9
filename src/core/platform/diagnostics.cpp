#include "core/platform/diagnostics.h"

#include <cstring>
#include <iostream>
#include <mutex>

namespace qvl {

namespace {

// Writes `line` whole and flushes it. Jobs report from their own threads: whole lines,
// never interleaved.
void write_line(std::ostream& stream, const std::string& line)
{
    static std::mutex output;
    const std::lock_guard lock(output);
    stream << line << std::flush;
}

std::string joined_line(std::string_view prefix, std::string_view description)
{
    std::string line;
    line.reserve(prefix.size() + description.size() + 1);
    line.append(prefix);
    line.append(description);
    line.push_back('\n');
    return line;
}

} // namespace

void print_diagnostic(std::string_view prefix, std::string_view description)
{
    std::string line = joined_line(prefix, description);
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    }
    write_line(std::cout, line);
}

void print_application_error(std::string_view failure)
{
    write_line(std::cout, joined_line("Application error: ", failure));
}

void print_error_line(std::string_view text)
{
    write_line(std::cerr, joined_line(text, {}));
}

std::string errno_text(int error)
{
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace qvl
