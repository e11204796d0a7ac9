#pragma once
// File-system building blocks of the jobs: moving bytes between descriptors with cancel
// and progress, a new file that stays invisible until it is complete, renaming without
// replacing, free names for the "Rename" answer to a conflict, and path helpers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "core/platform.h"
#include "core/unique_fd.h"

namespace qvl::jobs {

// Copies from the current offset of `in` into `out`: copy_file_range in chunks of
// `chunk` bytes (the kernel may clone or copy in place), read/write where the file
// systems do not support it. Copies `size` bytes, the size the caller has just read
// from the source's status, or to the end of `in` if that comes first; a file that
// grows meanwhile is copied as it was. A size of 0 copies to the end (files such as
// those of procfs know their length only when read). `progress` gets each chunk's size. Stops
// early, with `cancelled` set, once `cancel` is raised. A source with holes keeps them
// in the copy (only its data regions are written); `in` must then be at offset 0.
std::error_code copy_data(int in, int out, std::uint64_t size, std::size_t chunk, const std::atomic<bool>& cancel,
                          const std::function<void(std::uint64_t)>& progress, std::uint64_t& copied,
                          bool& cancelled);

// A new regular file in a folder, filled through fd() and given its name only by
// install(). Until then it has no name (O_TMPFILE) or a hidden temporary one, which the
// destructor removes, so an abandoned copy never leaves a partial file behind.
class PendingFile {
public:
    // Creates the file in `folder`. Returns an invalid object and sets `error` on failure.
    static PendingFile create(const std::string& folder, std::error_code& error);

    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile();

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Gives the file the name `target` (in the same folder). Without `replace`, fails with
    // EEXIST when anything stands at `target`; with it, the entry there is replaced in one
    // step. On success the object is spent.
    std::error_code install(const std::string& target, bool replace);

private:
    void discard() noexcept;

    platform::UniqueFd fd_;
    std::string folder_;
    std::string temp_path_; // empty for an unnamed file
};

// rename() that fails with EEXIST instead of replacing an existing entry.
std::error_code rename_no_replace(const std::string& from, const std::string& to);

// Whether anything (a dangling link too) stands at `name` in `folder`; an entry that
// cannot be looked at counts as there.
bool name_taken(const std::string& folder, const std::string& name);
// A name in `folder` that is free, made from `name`: "report (2).txt", "report (3).txt",
// ... (a folder or a name without suffix gets the number at its end).
std::string free_name(const std::string& folder, std::string_view name, bool is_dir);
// The same for a folder known only through `taken`, which says whether a name is in use
// (a remote folder's listing).
std::string free_name(std::string_view name, bool is_dir, const std::function<bool(const std::string&)>& taken);

// The last component of a path, ignoring trailing slashes ("" for "/").
std::string base_name(std::string_view path);
// `folder` + "/" + `name`.
using qvl::platform::join_path;

std::int64_t modified_ns(const struct stat& st);
// The status of what `entry`, the status of `path` itself, leads to where it is a link
// that leads somewhere; else `entry`.
struct stat followed_status(const std::string& path, const struct stat& entry);

// The names in a folder except "." and "..", sorted bytewise.
std::error_code read_folder_names(const std::string& folder, std::vector<std::string>& names);

struct FolderEntry {
    std::string name;
    unsigned char type; // DT_* from the directory, DT_UNKNOWN where it does not say
};
// The same with the entry types the directory reports, so regular files need no status call.
std::error_code read_folder_entries(const std::string& folder, std::vector<FolderEntry>& entries);

} // namespace qvl::jobs
