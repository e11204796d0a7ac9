#pragma once
// ArchiveCatalog: the member table of one archive, read once (a pass over its headers)
// and kept while a panel shows folders inside it. Members are found by their path in
// the archive; folders that only the paths below them imply are made up. The archive
// file's identity is kept, so a holder can tell when the file on disk has changed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jobs/archive/archive_input.h"

namespace qvl::archive {

enum class MemberType : std::uint8_t { file, folder, symlink, hardlink, other };

struct ArchiveMember {
    static constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

    std::string path; // in the archive: names joined by '/', no leading "/" or "./"
    MemberType type = MemberType::file;
    std::uint64_t size = 0;        // of the data, as the header declares it
    std::int64_t modified_ns = 0;  // since the epoch
    std::uint32_t mode = 0;        // permission bits
    std::string link_target;       // a link's target; a hard link's member path
    bool encrypted = false;
    bool implied = false;          // a folder no entry stands for
    std::size_t ordinal = no_entry; // the entry's place in the archive, headers counted from 0

    std::string_view name() const;
    bool is_folder() const { return type == MemberType::folder; }
};

// What tells whether an archive file is still the one that was read.
struct ArchiveIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const ArchiveIdentity&) const = default;
};

// A member's path as the catalog keeps it: leading slashes, "." components and repeated
// slashes dropped. Nothing for a path with ".." components or none at all: such a member
// is left out, so it can never be extracted.
std::optional<std::string> member_path(std::string_view stored);

class ArchiveCatalog {
public:
    // Reads the headers of the archive at `path`. Nothing, with `error` set, when it is
    // not a readable archive (or `cancel` was raised).
    static std::shared_ptr<const ArchiveCatalog> read(const std::string& path, std::string& error,
                                                      const std::atomic<bool>* cancel = nullptr);

    const std::string& archive_path() const { return path_; }
    const ArchiveIdentity& identity() const { return identity_; }
    ArchiveKind kind() const { return kind_; }
    // True when the file at archive_path() is no longer the one read (size, time, inode).
    bool stale() const;

    const std::vector<ArchiveMember>& members() const { return members_; }
    // The member at `path`; nothing for the root ("") and unknown paths.
    const ArchiveMember* find(std::string_view path) const;
    // True for the root and for folders, stated or implied.
    bool is_folder(std::string_view path) const;
    // The members directly in the folder `folder` ("" for the root), as indexes into
    // members(); nothing when there is no such folder.
    const std::vector<std::size_t>* children(std::string_view folder) const;
    // Calls `visit` for `path` and, when it is a folder, every member below it.
    void visit_tree(std::string_view path, const std::function<void(const ArchiveMember&)>& visit) const;
    // Headers in the archive, those left out included.
    std::size_t entry_count() const { return entry_count_; }
    // The winning member for the entry at `ordinal`, or nothing when that entry is left
    // out or was replaced by a later one of the same path.
    const ArchiveMember* member_at(std::size_t ordinal) const;
    // Why members were left out ("../etc/passwd: the path leads outside the archive").
    const std::vector<std::string>& notes() const { return notes_; }

private:
    void add(ArchiveMember member);
    void finish();
    std::size_t folder_for(const std::string& path);

    std::string path_;
    ArchiveIdentity identity_;
    ArchiveKind kind_ = ArchiveKind::tar;
    std::vector<ArchiveMember> members_;
    std::unordered_map<std::string, std::size_t> by_path_;
    std::unordered_map<std::string, std::vector<std::size_t>> children_;
    std::vector<std::size_t> by_ordinal_; // entry ordinal -> member index, or no_entry
    std::size_t entry_count_ = 0;
    std::vector<std::string> notes_;
};

} // namespace qvl::archive
