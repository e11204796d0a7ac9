/*
 * Turns trash information into file text and back, and claims names in the trash. On the way in,
 * path_value gives the Path to store, format_trash_info writes it out, and InfoReservation::create
 * puts the file in info/ before the entry itself moves. On the way back, read_trash_info parses
 * the file and original_location checks its Path before building the place to restore to. A
 * reservation owns its file until keep() is called or ownership moves to another reservation.
 */
#include "jobs/trash/trash_info.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/atomic_file.h"
#include "core/platform/platform.h"

namespace qvl::trash {
namespace {

bool unreserved(unsigned char c)
{
    // Plain ranges instead of isalnum keep the result independent of the locale.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return goes too, so a file with CRLF line ends still parses.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The components of a path, without empty ones and ".".
std::vector<std::string_view> components(std::string_view path)
{
    // The parts are views into the caller's text, which must outlive them. "/a//./b/" gives "a"
    // and "b", while ".." is kept so that original_location can refuse it.
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Information files' names carry ".trashinfo" within the usual 255-byte limit.
constexpr std::size_t name_limit = 255;

// The candidate name number `number` for `wanted`, shortened to fit (never inside a
// UTF-8 sequence).
std::string candidate_name(std::string_view wanted, unsigned number)
{
    std::string suffix;
    if (number > 1) {
        suffix = '.';
        suffix += std::to_string(number);
    }
    // The info suffix takes 10 bytes, which leaves 245 for the plain name and 243 once ".2" is
    // added.
    const std::size_t room = name_limit - info_suffix.size() - suffix.size();
    if (wanted.size() > room) {
        std::size_t cut = room;
        // wanted[cut] is the first byte dropped. If it continues a UTF-8 sequence, the cut moves
        // back to where that sequence starts: with room 245 and a two-byte character at 244 and
        // 245, the name ends at 244.
        while (cut > 0 && (static_cast<unsigned char>(wanted[cut]) & 0xC0) == 0x80)
            --cut;
        wanted = wanted.substr(0, cut);
    }
    return std::string(wanted) + suffix;
}

} // namespace

std::string percent_encode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // As a plain char, a byte from 0x80 up could be negative and index outside the digits.
        // Unsigned, 0xC3 gives 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) || byte == '/') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two more characters must follow: "%4" stops here with 2 >= 2, while "%41" goes on with 2
        // < 3.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 and 15, which join to 47, the slash.
        out.push_back(static_cast<char>((high << 4) | low));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return out;
}

std::string format_deletion_date(const LocalDateTime& date)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day, date.hour,
                  date.minute, date.second);
    return text;
}

std::optional<LocalDateTime> parse_deletion_date(std::string_view text)
{
    // Fixed positions: digits everywhere but the separators.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    // The shape check above has proved these places to be digits, and at most four are read, so
    // the value cannot overflow.
    const auto number = [text](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    LocalDateTime date;
    date.year = number(0, 4);
    date.month = number(5, 2);
    date.day = number(8, 2);
    date.hour = number(11, 2);
    date.minute = number(14, 2);
    date.second = number(17, 2);
    // Second 60 is let through for a leap second.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 || date.minute > 59
        || date.second > 60)
        return std::nullopt;
    return date;
}

std::string format_trash_info(const TrashInfo& info)
{
    // Encoding also turns a newline in the path into "%0A", so a file name cannot add lines of its
    // own to the file.
    std::string text = "[Trash Info]\nPath=" + percent_encode(info.path) + "\n";
    if (info.deletion_date)
        text += "DeletionDate=" + format_deletion_date(*info.deletion_date) + "\n";
    return text;
}

std::optional<TrashInfo> parse_trash_info(std::string_view text)
{
    bool in_group = false;
    bool seen_group = false;
    std::optional<std::string> path;
    std::optional<LocalDateTime> date;
    bool seen_date = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack its newline. Then end is npos, and end + 1 would wrap to 0 and
        // leave the loop on the same text forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group's header switches reading off, so a Path below it is not taken for
            // ours.
            in_group = line == "[Trash Info]";
            seen_group = seen_group || in_group;
            continue;
        }
        const auto equals = line.find('=');
        if (!in_group || equals == std::string_view::npos)
            continue;
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        // The first value of a key counts, as readers of desktop-entry files do.
        if (key == "Path" && !path) {
            // A first Path that does not decode rejects the whole file; a later Path is not tried.
            path = percent_decode(value);
            if (!path)
                return std::nullopt;
        } else if (key == "DeletionDate" && !seen_date) {
            // Set before parsing, so a bad first date leaves the entry without one instead of
            // letting a later line supply it.
            seen_date = true;
            date = parse_deletion_date(value);
        }
    }
    if (!seen_group || !path || path->empty())
        return std::nullopt;
    return TrashInfo{std::move(*path), date};
}

std::string path_value(const TrashDirectory& trash, const std::string& path)
{
    if (trash.is_home())
        return path;
    const std::string& top = trash.top_directory;
    // The root already ends in its slash, so the general case below would not match: "/a/b"
    // becomes "a/b" here.
    if (top == "/")
        return path.substr(1);
    // The slash check keeps a top folder "/mnt/usb" from matching "/mnt/usb2/a", while
    // "/mnt/usb/a" gives "a".
    if (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/')
        return path.substr(top.size() + 1);
    return path; // not below the top: kept absolute, which restores to the same place
}

Result<std::string, TrashFailure> original_location(const TrashDirectory& trash, const TrashInfo& info)
{
    const auto refused = [&info] { return failure(trash_failure(TrashError::path_refused, info.path)); };
    const auto parts = components(info.path);
    if (parts.empty())
        return refused();
    for (const auto part : parts)
        if (part == "..")
            return refused();
    const bool absolute = info.path.front() == '/';
    std::string base;
    if (trash.is_home()) {
        if (!absolute)
            return refused();
    } else if (absolute) {
        // An absolute Path in a mount trash is allowed only below its top folder.
        const auto top_parts = components(trash.top_directory);
        // Equal length would be the top folder itself or a path beside it. Below "/mnt/usb", with
        // two parts, a path needs at least three. Whole components are compared, so "/mnt/usb2/a"
        // does not pass.
        if (parts.size() <= top_parts.size())
            return refused();
        for (std::size_t i = 0; i < top_parts.size(); ++i)
            if (parts[i] != top_parts[i])
                return refused();
    } else {
        base = trash.top_directory;
    }
    // The base stays empty for an absolute Path, whose parts already hold the full way down. A top
    // of "/" is emptied to avoid "//a"; top "/mnt/usb" with Path "a/b" gives "/mnt/usb/a/b".
    std::string location = base == "/" ? std::string() : base;
    for (const auto part : parts) {
        location.push_back('/');
        location.append(part);
    }
    return location;
}

std::string info_file_path(const TrashDirectory& trash, std::string_view name)
{
    return platform::join_path(trash.info_folder(), std::string(name) + std::string(info_suffix));
}

Result<TrashInfo, TrashFailure> read_trash_info(const TrashDirectory& trash, std::string_view name)
{
    const std::string path = info_file_path(trash, name);
    std::string text;
    try {
        text = files::read_whole_file(path);
    } catch (const std::system_error& error) {
        // std::system_error is itself a std::exception, so it has to be caught first or its code
        // would be lost.
        return failure(trash_failure(error.code(), path));
    } catch (const std::exception&) {
        return failure(trash_failure(TrashError::info_unreadable, path));
    }
    auto info = parse_trash_info(text);
    if (!info)
        return failure(trash_failure(TrashError::info_unreadable, path));
    return std::move(*info);
}

Result<InfoReservation, TrashFailure> InfoReservation::create(const TrashDirectory& trash,
                                                              std::string_view wanted_name, const TrashInfo& info,
                                                              unsigned first)
{
    // Its name stays empty until an info file is installed, so the failure returns below destroy
    // it without removing a file that belongs to another entry.
    InfoReservation reservation;
    if (auto error = platform::open_folder(trash.info_folder(), reservation.info_folder_))
        return failure(trash_failure(error, trash.info_folder()));
    const std::string text = format_trash_info(info);
    // The bound only stops a loop on a file system that answers oddly.
    for (unsigned number = std::max(first, 1u); number < first + 100000; ++number) {
        std::string name = candidate_name(wanted_name, number);
        // An entry without its info is left alone, never taken over.
        if (platform::entry_exists(platform::join_path(trash.files_folder(), name)))
            continue;
        const std::string file_name = name + std::string(info_suffix);
        std::error_code error;
        // Each step runs only if the one before succeeded, and the final name is asked for after
        // the whole text is written. A file_exists error means that the name is taken in info/, so
        // the next number is tried; other errors end the search.
        auto file = platform::PendingFile::create(reservation.info_folder_.get(), file_name, error);
        if (!error)
            error = platform::write_all(file.fd(), text);
        if (!error)
            error = file.install(file_name, false);
        if (error == std::errc::file_exists)
            continue;
        if (error)
            return failure(trash_failure(error, info_file_path(trash, name)));
        // From here on the destructor removes the file unless keep() is called.
        reservation.name_ = std::move(name);
        reservation.number_ = number;
        return reservation;
    }
    return failure(trash_failure(TrashError::no_free_name, trash.path));
}

InfoReservation::InfoReservation(InfoReservation&& other) noexcept
    : info_folder_(std::move(other.info_folder_))
    , name_(std::move(other.name_))
    , number_(other.number_)
    , kept_(std::exchange(other.kept_, true))
{
}

InfoReservation& InfoReservation::operator=(InfoReservation&& other) noexcept
{
    if (this != &other) {
        // The file held so far is given up first, because its name is about to be overwritten. The
        // self-assignment check keeps this from removing the very file being moved.
        release();
        info_folder_ = std::move(other.info_folder_);
        name_ = std::move(other.name_);
        number_ = other.number_;
        kept_ = std::exchange(other.kept_, true);
    }
    return *this;
}

InfoReservation::~InfoReservation()
{
    release();
}

void InfoReservation::release() noexcept
{
    // Removal goes through the folder opened in create, so it does not depend on the folder's path
    // still leading there.
    if (!kept_ && info_folder_ && !name_.empty())
        platform::remove_entry_at(info_folder_.get(), name_ + std::string(info_suffix));
    // Makes a second call do nothing.
    kept_ = true;
}

} // namespace qvl::trash
