/*
 * Turns the text of an FTP listing into FileInfo records by cutting it into lines, the lines into
 * fields and the fields into a record. Lines with too few fields are skipped, while a bad size
 * throws and so ends the whole listing without a result. The functions share no state, and the
 * views they pass around point into the caller's text, which has to outlive them.
 */
#include "core/ftp_list_parser.h"

#include <charconv>
#include <string>

#include "core/remote_entry_path.h"

namespace qvl {
namespace {

// ASCII white space only: names are raw bytes, and bytes of other encodings must not
// be taken for separators.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i]))
            ++i;
        // White space at the end of a line leaves an empty stretch, which is not a field.
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::uint64_t parse_size(std::string_view field, std::string_view line)
{
    std::uint64_t size = 0;
    const char* end = field.data() + field.size();
    // Three checks work together: the digit test refuses signs and letters, from_chars reports an
    // empty field or a number beyond 64 bits, and `stop` confirms that the whole field was read.
    const bool digits_only = field.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [stop, error] = std::from_chars(field.data(), end, size);
    if (!digits_only || error != std::errc() || stop != end)
        throw FtpListError("size \"" + std::string(field) + "\" is not a whole number in line: "
                           + std::string(line));
    return size;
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
        // "a\r\nb" gives "a" and "b". A final line feed adds no empty line, and a carriage return
        // is dropped only in front of a line feed.
        if (end < listing.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

std::optional<FileInfo> parse_ftp_list_line(std::string_view line, std::string_view directory)
{
    const auto fields = split_fields(line);
    if (fields.size() < 9)
        return std::nullopt;

    FileInfo info;
    for (std::size_t i = 8; i < fields.size(); ++i) {
        if (i > 8)
            info.name += ' ';
        info.name.append(fields[i]);
    }
    info.path = remote_entry_path(directory, info.name);
    // Having nine fields proves that the line is not empty, which front() requires. The date
    // fields are not read, so `modified` stays unset.
    info.is_dir = line.front() == 'd';
    info.size = info.is_dir ? 0 : parse_size(fields[4], line);
    info.permissions = std::string(fields[0]);
    info.remote = true;
    return info;
}

std::vector<FileInfo> parse_ftp_listing(std::string_view listing, std::string_view directory)
{
    std::vector<FileInfo> entries;
    for (const std::string_view line : split_listing_lines(listing)) {
        if (auto entry = parse_ftp_list_line(line, directory))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace qvl
