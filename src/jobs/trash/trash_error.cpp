/*
 * Plugs the trash's own reasons into std::error_code. make_error_code pairs an enum value with the
 * single category object, which lets callers compare a code directly with a TrashError, and the
 * category turns the number back into text. TrashFailure::message then joins that text with the
 * path and the system's error behind it.
 */
#include "jobs/trash/trash_error.h"

namespace qvl::trash {
namespace {

class TrashErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "qvl.trash"; }
    std::string message(int value) const override
    {
        switch (static_cast<TrashError>(value)) {
        case TrashError::no_trash_here:
            return "This file system has no trash that can be used";
        case TrashError::trash_unusable:
            return "The trash folder is a symbolic link, not a folder or not yours";
        case TrashError::no_data_home:
            return "No folder for the trash: neither XDG_DATA_HOME nor HOME is an absolute path";
        case TrashError::holds_trash:
            return "A trash folder cannot be moved to the trash";
        case TrashError::place_taken:
            return "Something already stands where the item would be restored";
        case TrashError::path_refused:
            return "The item's original path leads outside the place it may be restored to";
        case TrashError::entry_missing:
            return "The trash holds information about an item but not the item itself";
        case TrashError::info_missing:
            return "The trash holds an item without information about where it came from";
        case TrashError::info_unreadable:
            return "The trash information file is damaged";
        case TrashError::no_free_name:
            return "No free name in the trash";
        }
        // Reached for a number that is no enumerator, such as 0, since an error_code can carry any
        // int. Without a default label, compilers can warn when a new enumerator lacks its text.
        return "Unknown trash error";
    }
};

} // namespace

const std::error_category& trash_error_category()
{
    // Categories are compared by address, so all codes have to refer to this one object.
    static const TrashErrorCategory category;
    return category;
}

std::error_code make_error_code(TrashError error)
{
    return {static_cast<int>(error), trash_error_category()};
}

std::string TrashFailure::message() const
{
    std::string text = code.message();
    if (!path.empty())
        text += ": " + path;
    // A default-made cause has value 0 and tests false, so no empty parentheses appear.
    if (cause)
        text += " (" + cause.message() + ")";
    return text;
}

TrashFailure trash_failure(std::error_code code, std::string path, std::error_code cause)
{
    return {code, std::move(path), cause};
}

} // namespace qvl::trash
