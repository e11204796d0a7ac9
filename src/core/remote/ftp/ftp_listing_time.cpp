/*
 * Converts between UTC calendar fields, FTP timestamps and seconds since the Unix epoch, in
 * integer arithmetic and with no shared state. Parsing checks the shape of the text, then
 * utc_seconds checks the ranges before days_from_civil counts the days. Formatting goes the other
 * way: utc_year finds the year, and days_from_civil gives its first day. Only local_modified
 * leaves UTC, through the platform layer.
 */
#include "core/remote/ftp/ftp_listing_time.h"

#include <charconv>
#include <cstdio>

#include "core/platform/platform.h"

namespace qvl {
namespace {

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; utc_seconds tests it before calling here.
int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // For 2021-03-04 this gives 3; with year_of_era 21, day_of_era is 7673 and the result 18690.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool read_number(std::string_view text, int& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second)
{
    // The month is tested before days_in_month uses it. Second 60 is let through for leap seconds
    // and counts as the first second of the next minute.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
        + hour * 3600 + minute * 60 + second;
}

int utc_year(std::int64_t seconds)
{
    // Inverse of days_from_civil, year only.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Taking out the leap days first keeps the division exact: the last day of an era, 146096,
    // gives 145999 / 365 = 399, not 400.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March start: January and February belong to the next calendar year.
    return static_cast<int>(static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2));
}

std::optional<LocalDateTime> local_modified(std::int64_t seconds)
{
    LocalDateTime local;
    if (!platform::to_local_time(seconds, 0, local))
        return std::nullopt;
    return local;
}

std::optional<std::int64_t> parse_ftp_timestamp(std::string_view text)
{
    // The fraction is checked but dropped, not rounded; a dot with no digits after it is refused.
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        text = text.substr(0, dot);
    }
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The results can be ignored: fourteen digits were just checked, so no piece can fail or
    // overflow.
    read_number(text.substr(0, 4), year);
    read_number(text.substr(4, 2), month);
    read_number(text.substr(6, 2), day);
    read_number(text.substr(8, 2), hour);
    read_number(text.substr(10, 2), minute);
    read_number(text.substr(12, 2), second);
    return utc_seconds(year, month, day, hour, minute, second);
}

std::string format_ftp_timestamp(std::int64_t seconds)
{
    // Rounds down, so that `rest` is not negative before 1970: -1 gives day -1 and 86399, which is
    // 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    const int year = utc_year(seconds);
    // Walk the months of that year; at most twelve steps.
    std::int64_t day_of_year = days - days_from_civil(year, 1, 1);
    int month = 1;
    // Day 62 of 2021, counted from 0, loses 31 and 28 and ends as month 3 with 3 left, printed as
    // the 4th.
    while (month < 12 && day_of_year >= days_in_month(year, month))
        day_of_year -= days_in_month(year, month++);
    char text[80]; // room for any int in every field, so the compiler sees no truncation
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, static_cast<int>(day_of_year) + 1,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

} // namespace qvl
