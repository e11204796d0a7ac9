#pragma once
// The .trashinfo file that the freedesktop.org Trash layout keeps in info/ for
// every entry in files/: its format, the names the pair gets in the trash, and the place
// an entry may return to.

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/local_date_time.h"
#include "core/platform/result.h"
#include "core/platform/unique_fd.h"
#include "jobs/trash/trash_error.h"
#include "jobs/trash/trash_location.h"

namespace qvl::trash {

inline constexpr std::string_view info_suffix = ".trashinfo";

// What an info file says about its entry.
struct TrashInfo {
    // The Path value, decoded: absolute, or, in a mount trash, relative to its top folder.
    std::string path;
    // Local time; none where the file has no date or one that does not parse.
    std::optional<LocalDateTime> deletion_date;
};

// URI-style escaping of path bytes (RFC 2396): letters, digits, "-_.!~*'()" and "/" stay,
// every other byte becomes "%XX", so names that are not UTF-8 survive.
std::string percent_encode(std::string_view bytes);
// The bytes back; none for a "%" without two hexadecimal digits after it.
std::optional<std::string> percent_decode(std::string_view text);

// "YYYY-MM-DDThh:mm:ss".
std::string format_deletion_date(const LocalDateTime& date);
// Reads the date at the start of `text`; what follows the seconds (a fraction, a zone)
// is ignored.
std::optional<LocalDateTime> parse_deletion_date(std::string_view text);

std::string format_trash_info(const TrashInfo& info);
// None for text that is no trash info: no [Trash Info] group, no Path, or a Path that
// does not decode.
std::optional<TrashInfo> parse_trash_info(std::string_view text);

// The Path value for the entry at the absolute, resolved path `path` going into `trash`:
// the path itself for the home trash, the path below the top folder for a mount trash.
std::string path_value(const TrashDirectory& trash, const std::string& path);

// The absolute path an entry of `trash` with `info` returns to. path_refused for a Path
// with a ".." component, an empty one, a relative one in the home trash, and in a mount
// trash one that is not below the top folder.
Result<std::string, TrashFailure> original_location(const TrashDirectory& trash, const TrashInfo& info);

// info/<name>.trashinfo of `trash`.
std::string info_file_path(const TrashDirectory& trash, std::string_view name);

// Reads and parses info/<name>.trashinfo: the system's error where it cannot be read,
// info_unreadable where it does not parse.
Result<TrashInfo, TrashFailure> read_trash_info(const TrashDirectory& trash, std::string_view name);

// An info file written for an entry about to move into the trash. It claims the entry's
// name in the trash: until the entry has moved, a reader sees an info file without its
// entry, never an entry without its info. The destructor removes the file again unless
// keep() was called, so a move that fails leaves nothing behind.
class InfoReservation {
public:
    // Writes `info` exclusively (never over an existing file) as info/<candidate>.trashinfo,
    // for the first candidate from number `first` on that is free in info/ and files/:
    // `wanted_name` (number 1), then "<wanted_name>.2", "<wanted_name>.3", ... The name is
    // shortened where the info file's name would exceed 255 bytes.
    static Result<InfoReservation, TrashFailure> create(const TrashDirectory& trash, std::string_view wanted_name,
                                                        const TrashInfo& info, unsigned first = 1);

    InfoReservation(InfoReservation&& other) noexcept;
    InfoReservation& operator=(InfoReservation&& other) noexcept;
    ~InfoReservation();

    // The entry's name in files/.
    const std::string& name() const { return name_; }
    // The candidate number the name was made with, to go on after it.
    unsigned number() const { return number_; }
    // The entry has moved in: the info file stays.
    void keep() { kept_ = true; }

private:
    InfoReservation() = default;
    void release() noexcept;

    platform::UniqueFd info_folder_;
    std::string name_;
    unsigned number_ = 0;
    bool kept_ = false;
};

} // namespace qvl::trash
