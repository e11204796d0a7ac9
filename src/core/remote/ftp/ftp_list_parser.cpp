#include "core/remote/ftp/ftp_list_parser.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string>

#include "core/remote/ftp/ftp_listing_time.h"
#include "core/remote/remote_entry_path.h"

namespace qvl {
namespace {

// A field of a line and where it ends, so the name can be cut from the line itself.
struct Field {
    std::string_view text;
    std::size_t end = 0;
};

// Fields are separated by spaces and tabs only: names are raw bytes, and bytes of
// other encodings must not be taken for separators.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The first `limit` fields; the rest of the line is left for the name.
std::vector<Field> leading_fields(std::string_view line, std::size_t limit)
{
    std::vector<Field> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < limit) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            fields.push_back({line.substr(start, i - start), i});
    }
    return fields;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Number>
bool read_number(std::string_view text, Number& out)
{
    if (!all_digits(text))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

int month_number(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return 0;
    for (std::size_t i = 0; i < months.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < 3; ++j)
            same = same && (text[j] | 0x20) == months[i][j];
        if (same)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// "05:06" into hour and minute.
bool read_clock(std::string_view text, int& hour, int& minute)
{
    const auto colon = text.find(':');
    return colon != std::string_view::npos && colon >= 1 && colon <= 2 && text.size() - colon == 3
        && read_number(text.substr(0, colon), hour) && read_number(text.substr(colon + 1), minute);
}

// The type-and-permission field of a Unix long listing: a type letter, nine
// permission letters, and perhaps a marker for ACLs or extended attributes.
bool unix_permissions(std::string_view text)
{
    if (text.size() < 10 || text.size() > 11 || std::string_view("-dlcbpsD").find(text[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::string_view("rwxsStTlL-").find(text[i]) == std::string_view::npos)
            return false;
    }
    return text.size() == 10 || std::string_view("+@.").find(text[10]) != std::string_view::npos;
}

// The date of "Mar  4 05:06" (year inferred) or "Mar  4  2021" as UTC seconds.
std::optional<std::int64_t> unix_date(int month, std::string_view day_text, std::string_view last, std::int64_t now)
{
    int day = 0;
    if (!read_number(day_text, day))
        return std::nullopt;
    int hour = 0;
    int minute = 0;
    if (read_clock(last, hour, minute)) {
        // Within the last twelve months, with a day of grace for clocks that differ: the
        // latest such date, which around New Year may be in the next year.
        const int this_year = utc_year(now);
        for (const int year : {this_year + 1, this_year, this_year - 1})
            if (const auto date = utc_seconds(year, month, day, hour, minute, 0); date && *date <= now + 86400)
                return date;
        return std::nullopt;
    }
    int year = 0;
    if (last.size() == 4 && read_number(last, year))
        return utc_seconds(year, month, day, 0, 0, 0);
    return std::nullopt;
}

// Names no entry can have. "." and ".." are read like any name; the session drops them.
bool acceptable_name(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

FileInfo record(std::string_view directory, std::string_view name)
{
    FileInfo info;
    info.name = std::string(name);
    info.path = remote_entry_path(directory, name);
    info.remote = true;
    return info;
}

// "-rw-r--r--   1 owner group  1234 Mar  4 05:06 name": the date is found by its
// shape, so listings without a group or link-count column read as well; the size is
// the field before it, and the name begins one blank after it.
std::optional<FileInfo> parse_unix_line(std::string_view line, std::string_view directory, std::int64_t now)
{
    constexpr std::size_t max_fields = 9;
    const auto fields = leading_fields(line, max_fields);
    if (fields.empty() || !unix_permissions(fields[0].text))
        return std::nullopt;
    const char type = fields[0].text[0];
    for (std::size_t m = 2; m + 2 < fields.size(); ++m) {
        const int month = month_number(fields[m].text);
        if (month == 0)
            continue;
        const auto date = unix_date(month, fields[m + 1].text, fields[m + 2].text, now);
        if (!date)
            continue;

        const std::size_t name_start = fields[m + 2].end + 1;
        if (name_start >= line.size() || !is_blank(line[name_start - 1]))
            return std::nullopt;
        std::string_view name = line.substr(name_start);
        std::string_view target;
        if (type == 'l') {
            if (const auto arrow = name.find(" -> "); arrow != std::string_view::npos) {
                target = name.substr(arrow + 4);
                name = name.substr(0, arrow);
            }
        }
        if (!acceptable_name(name))
            return std::nullopt;

        FileInfo info = record(directory, name);
        info.is_dir = type == 'd';
        info.is_link = type == 'l';
        info.link_target = std::string(target);
        info.permissions = std::string(fields[0].text.substr(0, 10));
        info.modified = local_modified(*date);
        // Device nodes give "major, minor" where the size would be: no size then.
        const bool device = m >= 2 && fields[m - 2].text.back() == ',';
        if (!info.is_dir && !device && !read_number(fields[m - 1].text, info.size))
            return std::nullopt;
        return info;
    }
    return std::nullopt;
}

// "03-04-21  05:06AM       <DIR>          name" or "... 1234 name", as Windows servers
// send them; the year may have two or four digits.
std::optional<FileInfo> parse_dos_line(std::string_view line, std::string_view directory)
{
    const auto fields = leading_fields(line, 3);
    if (fields.size() < 3)
        return std::nullopt;
    const std::string_view date = fields[0].text;
    if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-')
        return std::nullopt;
    int month = 0, day = 0, year = 0;
    if (!read_number(date.substr(0, 2), month) || !read_number(date.substr(3, 2), day)
        || !read_number(date.substr(6), year))
        return std::nullopt;
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;

    std::string_view clock = fields[1].text;
    int hour = 0, minute = 0;
    bool afternoon = false;
    bool twelve_hour = false;
    if (clock.size() > 2) {
        const std::string_view suffix = clock.substr(clock.size() - 2);
        if (suffix == "AM" || suffix == "am" || suffix == "PM" || suffix == "pm") {
            twelve_hour = true;
            afternoon = suffix[0] == 'P' || suffix[0] == 'p';
            clock.remove_suffix(2);
        }
    }
    if (!read_clock(clock, hour, minute) || (twelve_hour && (hour < 1 || hour > 12)))
        return std::nullopt;
    if (twelve_hour)
        hour = hour % 12 + (afternoon ? 12 : 0);

    std::size_t name_start = fields[2].end;
    while (name_start < line.size() && is_blank(line[name_start]))
        ++name_start;
    const std::string_view name = line.substr(name_start);
    if (name_start == fields[2].end || !acceptable_name(name))
        return std::nullopt;

    FileInfo info = record(directory, name);
    info.is_dir = fields[2].text == "<DIR>";
    if (!info.is_dir && !read_number(fields[2].text, info.size))
        return std::nullopt;
    if (const auto seconds = utc_seconds(year, month, day, hour, minute, 0))
        info.modified = local_modified(*seconds);
    return info;
}

} // namespace

std::vector<std::string_view> split_listing_lines(std::string_view listing)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? listing.size() : end + 1;
        if (end == std::string_view::npos)
            end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        if (end < listing.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

std::int64_t ftp_listing_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<FileInfo> parse_ftp_list_line(std::string_view line, std::string_view directory, std::int64_t now)
{
    if (auto entry = parse_unix_line(line, directory, now))
        return entry;
    return parse_dos_line(line, directory);
}

std::vector<FileInfo> parse_ftp_listing(std::string_view listing, std::string_view directory, std::int64_t now)
{
    std::vector<FileInfo> entries;
    for (const std::string_view line : split_listing_lines(listing)) {
        if (auto entry = parse_ftp_list_line(line, directory, now))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace qvl
