#pragma once
// FileManager: local file-system work for the panels and commands. Lists a folder into
// FileInfo records, names icon categories and size texts, copies, moves, deletes and
// creates. Names and paths are native byte strings, valid UTF-8 or not. Every operation
// catches its own failures, prints one diagnostic line and returns a plain result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/listing/file_info.h"

class QVLConfig;

namespace qvl {
struct LocalEntry;
} // namespace qvl

class FileManager {
public:
    explicit FileManager(const QVLConfig& config);

    // The records of a folder in listing order. A missing path or a file gives none
    // silently; a failure prints "Error listing directory <path>: <reason>" and gives none.
    std::vector<FileInfo> list_directory(const std::string& path) const;

    // The same records one at a time, without holding them all: `expect`, when given,
    // learns their number before the first, then `visit` sees each in listing order,
    // valid only during the call. False after the same failure line, which can come
    // after some records were visited: list_directory gives none then, and so should a
    // caller that wants its result. Exceptions thrown by `visit` or `expect` pass
    // through unreported.
    bool visit_directory(const std::string& path, const std::function<void(const FileInfo&)>& visit,
                         const std::function<void(std::size_t)>& expect = {}) const;
    // The same listing as entries (core/local_listing.h) rather than records: what a
    // panel shows, without the paths, icons and extensions it does not.
    bool visit_entries(const std::string& path, const std::function<void(const qvl::LocalEntry&)>& visit,
                       const std::function<void(std::size_t)>& expect = {}) const;
    std::string get_file_icon(const std::string& path) const;
    static std::string get_file_size_human(std::uint64_t size);

    // Copies `source` with the copy job, on the calling thread. A file goes to the path
    // `destination`, or into it where that is a folder, replacing a file of its name; a
    // folder becomes the folder `destination` (made with its parents, or merged into,
    // files replaced), links inside followed. Nothing to copy (a missing source, a link
    // that leads nowhere, a pipe or device) succeeds silently.
    bool copy_file(const std::string& source, const std::string& destination) const;
    // Moves `source` with the copy job, on the calling thread: to the path `destination`,
    // replacing a file there, or into it where that is a folder, which must not hold the
    // name already. Across file systems it copies and then removes the source.
    bool move_file(const std::string& source, const std::string& destination) const;
    bool delete_file(const std::string& path) const;
    bool create_directory(const std::string& path) const;

    const QVLConfig& config;
};
