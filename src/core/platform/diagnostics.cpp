#include "core/platform/diagnostics.h"

#include <cstring>
#include <iostream>
#include <mutex>

namespace qvl {

void print_diagnostic(std::string_view prefix, std::string_view description)
{
    std::string line;
    line.reserve(prefix.size() + description.size() + 1);
    line.append(prefix);
    line.append(description);
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    line.push_back('\n');
    // Jobs report from their own threads: whole lines, never interleaved.
    static std::mutex output;
    const std::lock_guard lock(output);
    std::cout << line << std::flush;
}

std::string errno_text(int error)
{
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace qvl
