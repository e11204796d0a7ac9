/*
 * Writes and reads single checksum lines. format_checksum_line escapes the name through
 * escape_checksum_name, and parse_checksum_line undoes this with unescape after trying the tagged
 * form first. Both forms end in the same ParsedChecksumLine, with the digest in lower case and the
 * name never empty.
 */
#include "jobs/checksum_format.h"

namespace qvl::jobs {
namespace {

bool is_hex(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string lower_hex(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Reverses escape_checksum_name. A lone backslash at the end or an unknown escape such as \t makes
// the whole name invalid.
std::optional<std::string> unescape(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size())
            return std::nullopt;
        switch (name[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The first " (" and the last ") = " bound the name, so it may hold brackets itself: in "MD5 (a
// (1)) = 0f" the name is "a (1)".
std::optional<ParsedChecksumLine> parse_tagged(std::string_view line, bool escaped)
{
    const auto open = line.find(" (");
    const auto close = line.rfind(") = ");
    // Both marks can be found in the wrong order. The last test rejects that before the length
    // below would wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return std::nullopt;
    const auto algorithm = algorithm_for_tag(line.substr(0, open));
    const std::string_view hex = line.substr(close + 4);
    if (!algorithm || !is_hex(hex))
        return std::nullopt;
    std::string_view raw_name = line.substr(open + 2, close - open - 2);
    auto name = escaped ? unescape(raw_name) : std::optional<std::string>(raw_name);
    if (!name || name->empty())
        return std::nullopt;
    return ParsedChecksumLine{lower_hex(hex), std::move(*name), true, algorithm};
}

} // namespace

std::string escape_checksum_name(std::string_view name, bool& escaped)
{
    escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
    if (!escaped)
        return std::string(name);
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// A name of a, newline, b gives the digest, two spaces and a\nb on one line, with a backslash in
// front of the digest to mark the escaping.
std::string format_checksum_line(std::string_view hex, std::string_view name)
{
    bool escaped = false;
    std::string shown = escape_checksum_name(name, escaped);
    std::string line;
    line.reserve(hex.size() + shown.size() + 4);
    if (escaped)
        line += '\\';
    line += hex;
    line += "  ";
    line += shown;
    line += '\n';
    return line;
}

std::optional<ParsedChecksumLine> parse_checksum_line(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // The mark has to go before either form is tried, or it would count as part of the tag or
    // digest.
    bool escaped = false;
    if (!line.empty() && line.front() == '\\') {
        escaped = true;
        line.remove_prefix(1);
    }
    if (auto tagged = parse_tagged(line, escaped))
        return tagged;

    const auto space = line.find(' ');
    // The marker must exist after the space. A line that ends right behind it passes here and is
    // rejected below for its empty name.
    if (space == std::string_view::npos || space + 2 > line.size())
        return std::nullopt;
    const std::string_view hex = line.substr(0, space);
    const char marker = line[space + 1];
    if (!is_hex(hex) || (marker != ' ' && marker != '*'))
        return std::nullopt;
    // Everything after the marker is the name, so spaces in it or at its end are kept.
    const std::string_view raw_name = line.substr(space + 2);
    auto name = escaped ? unescape(raw_name) : std::optional<std::string>(raw_name);
    if (!name || name->empty())
        return std::nullopt;
    return ParsedChecksumLine{lower_hex(hex), std::move(*name), marker == '*', std::nullopt};
}

} // namespace qvl::jobs
