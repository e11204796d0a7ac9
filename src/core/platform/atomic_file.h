#pragma once
// Whole-file reading and atomic replacement for the small JSON files in the settings
// folder: a reader does not hang on a FIFO, and a writer never leaves a half-written
// file under the target's name. Failures throw std::system_error or std::runtime_error
// with a description that names the path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace qvl::files {

// The whole content of the regular file `path` (links followed).
std::string read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that the old file stays whole until a complete new
// one takes its place: write beside it, flush to disk, rename over it. A link at `path`
// stays a link; the file it leads to is replaced, unless that file belongs to another
// user (then nothing changes and it throws). Without `mode` the new file keeps the
// permissions of the file it replaces (or gets the default ones for a new file); with
// `mode` it has exactly those, from the moment it is created.
void replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                             std::optional<mode_t> mode = std::nullopt);

// Creates `path` with `content` and exactly `mode`; fails when anything stands under
// that name already. A failed write leaves no file behind.
void write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

} // namespace qvl::files
