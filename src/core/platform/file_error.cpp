/*
 * Puts the FileError values behind std::error_code, so that callers handle them like system
 * errors. make_error_code pairs a value's number with the one category object, and that object
 * turns the number back into text when its message is asked for.
 */
#include "core/platform/file_error.h"

#include <string>

namespace qvl {
namespace {

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "qvl.file"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileError>(value)) {
        case FileError::size_mismatch:
            return "The copy's size differs from the source's; the file may have changed while it was copied";
        case FileError::not_regular_file:
            return "Not a regular file";
        case FileError::link_to_directory:
            return "Is a symbolic link to a directory";
        case FileError::no_unique_name:
            return "No free temporary name beside the destination";
        case FileError::folder_moved:
            return "The folder was moved elsewhere while it was being removed";
        case FileError::no_safe_rename:
            return "this file system cannot rename a folder without the risk of replacing an entry";
        }
        // Reached for a number that is no enumerator, such as 0, which an error_code treats as no
        // error.
        return "Unknown file error";
    }
};

} // namespace

const std::error_category& file_error_category()
{
    // Error categories compare by address, so codes are equal only while they share this one
    // object.
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error)
{
    return {static_cast<int>(error), file_error_category()};
}

} // namespace qvl
