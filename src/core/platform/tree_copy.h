#pragma once
// Copies a directory tree entry by entry, going on after a failed entry and
// collecting the failures, so a caller can report them all at the end. Its files,
// links and special files are made by the platform layer's copy steps, the same as
// the copy job's.

#include "core/platform/platform.h"

#include <string>
#include <system_error>
#include <vector>

namespace qvl {

enum class LinkHandling {
    follow,   // a link is copied as what it leads to; links that lead nowhere are skipped
    recreate, // a link is copied as a link with the same target (moving across file systems)
};

// Copies the regular file `source` (links followed) to `target`, replacing what stands
// there only once the copy is complete. With `verify_size`, fails when the copy's size
// differs from the source's.
std::error_code copy_regular_file(const std::string& source, const std::string& target, bool verify_size = false);

class TreeCopy {
public:
    explicit TreeCopy(LinkHandling links) : links_(links) {}

    // Copies the contents of the directory `source` into the existing directory
    // `destination`, then gives it the source's permission bits and times. Entries
    // already in `destination` are reused (directories) or replaced (files).
    void copy_contents(const std::string& source, const platform::FileStatus& source_status,
                       const std::string& destination);

    bool failed() const { return !failures_.empty(); }
    // Names every entry that failed, with the reason.
    std::string failure_summary() const;

private:
    void copy_entry(const std::string& source, const std::string& destination);
    void copy_subdirectory(const std::string& source, const platform::FileStatus& source_status,
                           const std::string& destination);
    void fail(const std::string& entry, const std::string& reason);

    LinkHandling links_;
    // The directories being read and written on the current path, to catch link loops
    // and links that lead back into the copy being made.
    std::vector<platform::FileStatus> source_chain_;
    std::vector<platform::FileStatus> destination_chain_;
    std::vector<std::string> failures_;
};

} // namespace qvl
