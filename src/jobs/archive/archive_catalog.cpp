/*
 * Turns one pass over an archive's headers into a searchable member table. read() normalises the
 * paths, gathers the attributes and hands accepted entries to add(), where a later duplicate takes
 * the earlier one's slot; finish() then adds missing parent folders, copies hard-link sizes and
 * builds the child lists and the ordinal table. Lookups refer to members by index into one vector,
 * so members keep their place once added. The finished catalog is handed out as const, and the
 * member pointers it returns are good as long as it lives.
 */
#include "jobs/archive/archive_catalog.h"

#include <algorithm>

namespace qvl::archive {
namespace {

ArchiveIdentity identity_of(const platform::FileStatus& st)
{
    return {st.device, st.inode, st.size, st.modified_ns()};
}

std::string_view parent_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

MemberType type_of(struct archive_entry* entry)
{
    // A hard-link entry can also carry a file type such as regular file, so the link test comes
    // first; otherwise it would be listed as a file of its own.
    if (archive_entry_hardlink(entry))
        return MemberType::hardlink;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return MemberType::file;
    case AE_IFDIR: return MemberType::folder;
    case AE_IFLNK: return MemberType::symlink;
    default: return MemberType::other;
    }
}

} // namespace

std::string_view ArchiveMember::name() const
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// Rebuilds the path from its parts: "/a//./b/" becomes "a/b", while "a/../b" gives nothing
// although it would stay inside, because ".." is refused wherever it stands.
std::optional<std::string> member_path(std::string_view stored)
{
    std::string path;
    path.reserve(stored.size());
    std::size_t start = 0;
    // The comparison admits start == size, which yields one empty last part for "a/"; after the
    // last part start is size + 1 and the loop ends.
    while (start <= stored.size()) {
        auto end = stored.find('/', start);
        if (end == std::string_view::npos)
            end = stored.size();
        const auto part = stored.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!path.empty())
                path += '/';
            path += part;
        }
        start = end + 1;
    }
    if (path.empty())
        return std::nullopt;
    return path;
}

std::shared_ptr<const ArchiveCatalog> ArchiveCatalog::read(const std::string& path, std::string& error,
                                                          const std::atomic<bool>* cancel)
{
    ArchiveInput input;
    if (error = input.open(path); !error.empty())
        return nullptr;
    auto catalog = std::shared_ptr<ArchiveCatalog>(new ArchiveCatalog);
    catalog->path_ = path;
    catalog->identity_ = identity_of(input.status());
    catalog->kind_ = input.kind();
    struct archive* a = input.get();
    const std::int64_t archive_time = input.status().modified_ns();
    const bool single = input.kind() == ArchiveKind::single;

    struct archive_entry* entry = nullptr;
    for (std::size_t ordinal = 0;; ++ordinal) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            error = "Cancelled";
            return nullptr;
        }
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A header read with a mere warning is still usable; worse results end the read, and the
        // half-built catalog is dropped.
        if (status < ARCHIVE_WARN) {
            error = input.error_text();
            return nullptr;
        }
        if (single && archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) {
            error = "The file is not compressed";
            return nullptr;
        }
        // Counted before an entry can be left out, so ordinals keep matching header positions and
        // finish() can size its ordinal table by this count.
        catalog->entry_count_ = ordinal + 1;
        ArchiveMember member;
        member.ordinal = ordinal;
        member.type = type_of(entry);
        member.modified_ns = archive_entry_mtime_is_set(entry)
            ? std::int64_t(archive_entry_mtime(entry)) * 1'000'000'000 + archive_entry_mtime_nsec(entry)
            : archive_time;
        member.mode = archive_entry_perm(entry);
        member.encrypted = archive_entry_is_encrypted(entry);
        if (single) {
            // A compressed file knows neither its name nor its size: the name is the
            // archive's without the suffix, the size is counted.
            member.path = single_member_name(platform::final_component(path));
            member.modified_ns = archive_time;
            member.mode = input.status().mode & 0777;
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int got;
            // Counted no further than an extraction would write (see ExtractLimits): a
            // decompression bomb is not expanded just to be listed.
            const std::uint64_t most = std::max<std::uint64_t>(input.status().size * 1000, 1ull << 30);
            while ((got = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
                member.size = static_cast<std::uint64_t>(offset) + size;
                if (member.size > most)
                    break;
                if (cancel && cancel->load(std::memory_order_relaxed)) {
                    error = "Cancelled";
                    return nullptr;
                }
            }
            // Leaving the loop at the limit keeps got at ARCHIVE_OK, so the member is still
            // listed, with the size counted so far; results other than that and end of data fail
            // the read.
            if (got != ARCHIVE_EOF && got != ARCHIVE_OK) {
                error = input.error_text();
                return nullptr;
            }
            catalog->add(std::move(member));
            break; // one member only; asking for another would expand the rest first
        }
        const char* stored = archive_entry_pathname(entry);
        if (!stored)
            stored = archive_entry_pathname_utf8(entry);
        const auto normal = stored ? member_path(stored) : std::nullopt;
        if (!normal) {
            // An entry for the root itself ("." or "./") or without a name is dropped silently;
            // the others get a note.
            if (stored && *stored && std::string_view(stored) != "." && std::string_view(stored) != "./")
                catalog->notes_.push_back(std::string(stored) + ": the path leads outside the archive");
            continue;
        }
        member.path = *normal;
        member.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
        if (member.type == MemberType::symlink) {
            if (const char* target = archive_entry_symlink(entry))
                member.link_target = target;
        } else if (member.type == MemberType::hardlink) {
            // Normalised as member paths are, so that it matches the keys of by_path_; an empty
            // target marks one that leads outside or names nothing.
            const auto target = member_path(archive_entry_hardlink(entry));
            member.link_target = target ? *target : std::string();
        }
        if (member.type == MemberType::folder)
            member.size = 0;
        catalog->add(std::move(member));
    }
    catalog->finish();
    return catalog;
}

void ArchiveCatalog::add(ArchiveMember member)
{
    // A later entry of the same path replaces the earlier, as extracting both in turn
    // would; but a file never hides a folder that has members below it (that is settled
    // in finish()).
    const auto found = by_path_.find(member.path);
    if (found == by_path_.end()) {
        by_path_.emplace(member.path, members_.size());
        members_.push_back(std::move(member));
    } else {
        // Reusing the slot keeps the index in by_path_ right; the earlier entry's ordinal goes
        // with it, so member_at() finds nothing for that entry.
        members_[found->second] = std::move(member);
    }
}

// Returns the index of the folder at the path, making one if needed. With a file "a" and a member
// "a/b", the record of "a" is turned into an implied folder without an ordinal, so the file's
// entry no longer has a member.
std::size_t ArchiveCatalog::folder_for(const std::string& path)
{
    const auto found = by_path_.find(path);
    if (found != by_path_.end()) {
        ArchiveMember& existing = members_[found->second];
        if (!existing.is_folder()) {
            notes_.push_back(existing.path + ": a member of the same name as a folder is left out");
            existing.type = MemberType::folder;
            existing.implied = true;
            existing.ordinal = ArchiveMember::no_entry;
            existing.size = 0;
            existing.link_target.clear();
        }
        return found->second;
    }
    ArchiveMember folder;
    folder.path = path;
    folder.type = MemberType::folder;
    folder.implied = true;
    folder.mode = 0755;
    folder.modified_ns = identity_.modified_ns;
    by_path_.emplace(path, members_.size());
    members_.push_back(std::move(folder));
    return members_.size() - 1;
}

void ArchiveCatalog::finish()
{
    // Folders implied by the paths below them; the list grows while it is walked.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        // A view into an element that folder_for() may move by growing members_, hence the copy
        // passed below. For "a/b/c" the new "a/b" lands at the end, where the loop reaches it
        // later and adds "a".
        const std::string_view parent = parent_of(members_[i].path);
        if (!parent.empty())
            folder_for(std::string(parent));
    }
    // A hard link shows the size of the member it names.
    for (auto& member : members_) {
        if (member.type == MemberType::hardlink) {
            if (const auto* target = find(member.link_target); target && !target->is_folder())
                member.size = target->size;
        }
    }
    children_[""]; // the root exists even when the archive is empty
    by_ordinal_.assign(entry_count_, ArchiveMember::no_entry);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        children_[std::string(parent_of(members_[i].path))].push_back(i);
        // Touching the key gives an empty folder an empty child list; is_folder() relies on the
        // key's presence alone.
        if (members_[i].is_folder())
            children_[members_[i].path];
        // Implied folders have no entry; slots of entries left out or replaced keep no_entry.
        if (members_[i].ordinal != ArchiveMember::no_entry)
            by_ordinal_[members_[i].ordinal] = i;
    }
}

bool ArchiveCatalog::stale() const
{
    platform::FileStatus now;
    // A file whose status cannot be read counts as stale too.
    return platform::status(path_, now) || !(identity_of(now) == identity_);
}

const ArchiveMember* ArchiveCatalog::find(std::string_view path) const
{
    const auto found = by_path_.find(std::string(path));
    return found == by_path_.end() ? nullptr : &members_[found->second];
}

bool ArchiveCatalog::is_folder(std::string_view path) const
{
    return children_.count(std::string(path)) > 0;
}

const std::vector<std::size_t>* ArchiveCatalog::children(std::string_view folder) const
{
    const auto found = children_.find(std::string(folder));
    return found == children_.end() ? nullptr : &found->second;
}

// Depth-first, a folder before its members. The root has no member of its own, so for "" only what
// lies below is visited; an unknown path visits nothing.
void ArchiveCatalog::visit_tree(std::string_view path, const std::function<void(const ArchiveMember&)>& visit) const
{
    if (const auto* member = find(path))
        visit(*member);
    if (const auto* below = children(path)) {
        for (const std::size_t index : *below)
            visit_tree(members_[index].path, visit);
    }
}

const ArchiveMember* ArchiveCatalog::member_at(std::size_t ordinal) const
{
    if (ordinal >= by_ordinal_.size() || by_ordinal_[ordinal] == ArchiveMember::no_entry)
        return nullptr;
    return &members_[by_ordinal_[ordinal]];
}

} // namespace qvl::archive
