/*
 * Turns MLSD lines into records: the facts before the first space are read one by one, and the
 * rest of the line is the name. Facts may come in any order, so the type and mode are held in
 * locals and applied after the loop. A line without a type fact gives no record, while an
 * unreadable time or mode costs only that field. The listing reader shares its line splitting with
 * the LIST parser and keeps the lines that parse.
 */
#include "core/remote/ftp/ftp_mlsd_parser.h"
#include "core/listing/permissions_text.h"

#include <charconv>
#include <string>

#include "core/remote/ftp/ftp_list_parser.h"
#include "core/remote/ftp/ftp_listing_time.h"
#include "core/remote/remote_entry_path.h"

namespace qvl {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool starts_with_letters(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && same_letters(text.substr(0, prefix.size()), prefix);
}

// The whole text must be a number in `base`: trailing characters fail, and so does an empty text.
template <typename Number>
bool read_number(std::string_view text, Number& out, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<FileInfo> parse_mlsd_line(std::string_view line, std::string_view directory)
{
    // The facts end at the first space; the name is everything after it, exactly.
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    std::string_view facts = line.substr(0, space);
    const std::string_view name = line.substr(space + 1);
    // A name with a slash would point outside the folder being listed, so the line is dropped.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;

    FileInfo info;
    info.name = std::string(name);
    info.path = remote_entry_path(directory, name);
    info.remote = true;
    char type_letter = 0;
    std::optional<unsigned> mode;
    while (!facts.empty()) {
        const auto semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        // The last fact may lack its semicolon; emptying `facts` then ends the loop.
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        // Only the first '=' divides, so "type=OS.unix=slink:/a" has the key "type" and the value
        // "OS.unix=slink:/a".
        const auto equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (same_letters(key, "type")) {
            // These lines describe the listed folder or its parent, not an entry in it, whatever
            // name they carry.
            if (same_letters(value, "cdir") || same_letters(value, "pdir"))
                return std::nullopt;
            if (same_letters(value, "dir"))
                type_letter = 'd';
            else if (same_letters(value, "file"))
                type_letter = '-';
            else if (starts_with_letters(value, "OS.unix=slink") || starts_with_letters(value, "OS.unix=symlink")) {
                type_letter = 'l';
                // "OS.unix=slink:/where/it/points", where the server tells.
                if (const auto colon = value.find(':'); colon != std::string_view::npos)
                    info.link_target = std::string(value.substr(colon + 1));
            }
            else
                type_letter = '?';
        } else if (same_letters(key, "size")) {
            read_number(value, info.size);
        } else if (same_letters(key, "modify")) {
            if (const auto seconds = parse_ftp_timestamp(value))
                info.modified = local_modified(*seconds);
        } else if (same_letters(key, "unix.mode")) {
            // Some servers write the mode as a Python octal literal ("0o644").
            std::string_view digits = value;
            // Without this, octal reading would stop at the 'o' and the mode would be lost;
            // "0o644" becomes "644".
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O'))
                digits.remove_prefix(2);
            unsigned bits = 0;
            // 07777 covers the permission bits with setuid, setgid and sticky. A mode that
            // includes file type bits, such as "100644", exceeds it and is left out.
            if (read_number(digits, bits, 8) && bits <= 07777)
                mode = bits;
        }
    }
    // Still 0 when no type fact was seen; a type that was seen but not recognised is '?' and keeps
    // its record, as neither folder nor link.
    if (type_letter == 0)
        return std::nullopt;
    info.is_dir = type_letter == 'd';
    info.is_link = type_letter == 'l';
    // Done after the loop because a size fact may come before or after the type.
    if (info.is_dir)
        info.size = 0;
    // An unrecognised type is written as '-', like a plain file. A link without a mode still gets
    // "l", so its permissions begin as they do in a LIST record.
    if (mode)
        info.permissions = mode_text(type_letter == '?' ? '-' : type_letter, *mode);
    else if (type_letter == 'l')
        info.permissions = "l";
    return info;
}

// The lines are views into `listing`, which must outlive the loop; a line that gives no record is
// skipped and the order is kept.
std::vector<FileInfo> parse_mlsd_listing(std::string_view listing, std::string_view directory)
{
    std::vector<FileInfo> entries;
    for (const std::string_view line : split_listing_lines(listing)) {
        if (auto entry = parse_mlsd_line(line, directory))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace qvl
