#pragma once
// Calendar arithmetic shared by the FTP listing readers: server dates are UTC fields,
// records carry local time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/listing/file_info.h"

namespace qvl {

// Seconds since the Unix epoch of a UTC date and time; nothing when a field is out of
// range (February 30th, hour 24, ...).
std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second);

// The UTC year of an instant.
int utc_year(std::int64_t seconds);

// The local date and time of a UTC instant, as the panels show it.
std::optional<LocalDateTime> local_modified(std::int64_t seconds);

// "YYYYMMDDHHMMSS" with optional ".fraction" (the form of MDTM, MFMT and MLSD's
// modify fact), read as UTC.
std::optional<std::int64_t> parse_ftp_timestamp(std::string_view text);

// The same form for MFMT, whole seconds.
std::string format_ftp_timestamp(std::int64_t seconds);

} // namespace qvl
