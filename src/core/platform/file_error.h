#pragma once
// Failures of the file operations that the operating system has no error number for.

#include <system_error>

namespace qvl {

enum class FileError {
    size_mismatch = 1,   // a copy's size differs from its source's after copying
    not_regular_file,    // a file to copy turned out to be something else when opened
    link_to_directory,   // a tree removal was asked to start at a symbolic link
    no_unique_name,      // no free temporary name could be found beside a target
    folder_moved,        // a folder left its place in a tree while the tree was walked
    no_safe_rename,      // a folder cannot be renamed here without risking to replace an entry
};

const std::error_category& file_error_category();
std::error_code make_error_code(FileError error);

} // namespace qvl

template <>
struct std::is_error_code_enum<qvl::FileError> : std::true_type {};
