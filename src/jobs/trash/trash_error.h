#pragma once
// Why the trash refused or could not do something: the trash's own reasons as
// TrashError codes beside the system's errno codes, and TrashFailure, which carries the
// code with the path it is about.

#include <string>
#include <system_error>

namespace qvl::trash {

enum class TrashError {
    no_trash_here = 1, // the entry's file system has no trash this user may use: ask to delete instead
    trash_unusable,    // a trash folder (or its files/ or info/) is a link, not a folder or not ours
    no_data_home,      // neither XDG_DATA_HOME nor HOME names an absolute folder for the home trash
    holds_trash,       // the entry is a trash, lies in one or holds one
    place_taken,       // something stands where the entry would be restored
    path_refused,      // the info file's Path leads outside the place the entry may return to
    entry_missing,     // an info file without its entry in files/
    info_missing,      // an entry in files/ without its info file
    info_unreadable,   // an info file that is not a valid trash info file
    no_free_name,      // no free name was found in the trash
};

const std::error_category& trash_error_category();
std::error_code make_error_code(TrashError error);

// A failure and the path it concerns. `cause` is the system's error behind a trash
// code, where there is one (why a mount's trash could not be made, say).
struct TrashFailure {
    std::error_code code;
    std::string path; // native path bytes
    std::error_code cause;

    // "<what>: <path> (<cause>)", for messages and logs.
    std::string message() const;
};

TrashFailure trash_failure(std::error_code code, std::string path, std::error_code cause = {});

} // namespace qvl::trash

template <>
struct std::is_error_code_enum<qvl::trash::TrashError> : std::true_type {};
