/*
 * Formats a local date and time as zero-padded text, leaving out the seconds.
 */
#include "core/listing/file_info.h"

#include <cstdio>

std::string format_modified(const LocalDateTime& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour,
                  time.minute);
    return text;
}
