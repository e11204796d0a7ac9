/*
 * Changes permission bits and owners of local entries, or permission bits of entries on a server,
 * going into folders when the change is recursive. Locally, apply_local() and walk_local_folder()
 * call each other, working through open folder handles; failures are recorded and the walk goes
 * on. Remotely, apply_remote() and walk_remote_folder() do the same by path, but return false when
 * the whole job must stop. RemotePermissionsProbe changes nothing and only asks a server whether
 * it refuses permission changes. Results that other threads may ask for are kept under a mutex.
 */
#include "jobs/permissions/permissions_job.h"

#include "jobs/conflict_resolution.h"
#include "jobs/entry_names.h"

namespace qvl::jobs {
namespace {

// For a folder, 0400 lets the owner list it and 0100 lets the owner enter it; a walk needs both.
constexpr std::uint32_t owner_read_and_search = 0500;

// Each octal digit shifts the earlier ones up by three bits: "755" gives 7, then 61, then 493,
// which is 0755. The caller passes three or four digits, so the result stays within 07777.
std::optional<std::uint32_t> mode_from_digits(std::string_view text)
{
    std::uint32_t mode = 0;
    for (const char c : text) {
        if (c < '0' || c > '7')
            return std::nullopt;
        mode = (mode << 3) | static_cast<std::uint32_t>(c - '0');
    }
    return mode;
}

// "rwxr-sr-t": each place holds its letter or "-"; s, S, t and T carry the set-id and
// sticky bits with or without the execute bit.
std::optional<std::uint32_t> mode_from_letters(std::string_view text)
{
    // The caller must pass exactly nine characters, as the loop reads that many unchecked.
    // "rwxr-sr-t" gives 0755 from its letters, plus 02000 for the 's' and 01000 for the 't':
    // 03755.
    std::uint32_t mode = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = text[i];
        // The bit moves right with the place: 0400 at 0, 0020 at 4, 0001 at 8.
        const std::uint32_t bit = 0400u >> i;
        const std::size_t place = i % 3;
        if (c == '-')
            continue;
        if (place == 0 && c == 'r') {
            mode |= bit;
        } else if (place == 1 && c == 'w') {
            mode |= bit;
        } else if (place == 2 && c == 'x') {
            mode |= bit;
        } else if (place == 2 && (c == 's' || c == 'S') && i != 8) {
            // Here i is 2 (owner, set-user-id) or 5 (group, set-group-id). A capital letter sets
            // the special bit alone; an 's' in the last place is refused.
            mode |= (i == 2 ? 04000u : 02000u) | (c == 's' ? bit : 0u);
        } else if (i == 8 && (c == 't' || c == 'T')) {
            mode |= 01000u | (c == 't' ? bit : 0u);
        } else {
            return std::nullopt;
        }
    }
    return mode;
}

// What a failed change says, in words for the list of failures.
std::string mode_failure(std::error_code error)
{
    if (error == std::errc::operation_not_permitted)
        return "Only its owner may change its permissions (" + error.message() + ")";
    if (error == std::errc::no_such_file_or_directory)
        return "It is no longer there";
    return "Cannot change its permissions: " + error.message();
}

std::string owner_failure(std::error_code error)
{
    if (error == std::errc::operation_not_permitted)
        return "You may not give it this owner or group: only the system administrator may change an owner, "
               "and an owner only to a group of their own ("
            + error.message() + ")";
    if (error == std::errc::no_such_file_or_directory)
        return "It is no longer there";
    return "Cannot change its owner or group: " + error.message();
}

} // namespace

// The length alone picks the notation. Ten characters are taken as a listing such as "drwxr-xr-x",
// whose first one gives the type and is dropped unread. Any other length, an empty text included,
// gives nothing, which apply_remote() takes as an unknown mode.
std::optional<std::uint32_t> mode_from_text(std::string_view text)
{
    if (text.size() == 3 || text.size() == 4)
        return mode_from_digits(text);
    if (text.size() == 10)
        text.remove_prefix(1);
    if (text.size() == 9)
        return mode_from_letters(text);
    return std::nullopt;
}

PermissionsJob::PermissionsJob(std::vector<std::string> local_paths, PermissionsChange change)
    : local_paths_(std::move(local_paths))
    , change_(change)
{
}

PermissionsJob::PermissionsJob(RemotePermissionsTarget remote, PermissionsChange change)
    : remote_target_(std::move(remote))
    , change_(change)
{
    // Only modes are sent to a server, so an owner or group in the change is dropped here.
    change_.user.reset();
    change_.group.reset();
}

PermissionsJob::~PermissionsJob() = default;

// Returns a copy made under the lock that apply_remote_mode() takes to store the text.
std::optional<std::string> PermissionsJob::server_refusal() const
{
    const std::lock_guard lock(mutex_);
    return server_refusal_;
}

void PermissionsJob::execute()
{
    if (remote_target_) {
        // Kept in a member because the remote methods below all use it; they may run only once
        // open() has succeeded.
        remote_ = job_connection(remote_target_->connection, remote_target_->host_key_question,
                                 remote_target_->known_hosts_file, true);
        if (const auto opened = remote_->open(); !opened) {
            add_failure(remote_connection_label(remote_target_->connection), opened.error().description);
            return;
        }
        const DisconnectAtEnd disconnect_at_end{*remote_};
        for (const auto& entry : remote_target_->entries) {
            // False means the job was cancelled, the connection was lost or the server refuses
            // such changes altogether, so the remaining entries are not tried.
            if (cancel_requested() || !apply_remote(entry, 0))
                return;
        }
        return;
    }

    for (const std::string& path : local_paths_) {
        if (cancel_requested())
            return;
        set_current_file(path);
        platform::FileStatus status;
        if (const auto error = platform::link_status(path, status)) {
            add_failure(path, platform::is_absent(error) ? "It is no longer there" : error.message());
            continue;
        }
        // The entry is changed through its folder's handle, as everything below it is.
        const std::string name(platform::final_component(path));
        // With no final component there is no folder to open first, so the path itself serves as
        // the name.
        if (name.empty()) {
            apply_local(platform::no_folder, path, path, status);
            continue;
        }
        // Must stay open until apply_local() returns, which borrows the descriptor and does not
        // own it.
        platform::UniqueFd folder;
        if (const auto error = platform::open_folder(platform::folder_of(path), folder)) {
            add_failure(path, "Cannot open its folder: " + error.message());
            continue;
        }
        apply_local(folder.get(), name, path, status);
    }
}

// Changes go through `folder_fd` and `name`; `path` serves for the display and the failure list.
// `status` must describe the entry itself, not what a link leads to, or the link case below would
// be missed.
void PermissionsJob::apply_local(int folder_fd, const std::string& name, const std::string& path,
                                 const platform::FileStatus& status)
{
    set_current_file(path);
    // A link has no permissions of its own; its owner is its own.
    if (status.type == platform::FileType::symlink) {
        apply_local_owner(folder_fd, name, path);
        add_files_done(1);
        return;
    }
    const std::uint32_t mode = change_.applied_to(status.mode);
    const bool walk = change_.recursive && status.type == platform::FileType::directory;
    // A folder is changed before its content where its new mode still lets its owner
    // list and enter it (so a folder closed until now opens), else after its content.
    const bool before = !walk || (mode & owner_read_and_search) == owner_read_and_search;
    // A new mode of 0755 keeps both bits of 0500, so the folder is changed first; 0600 keeps only
    // 0400, and changing it first would shut the owner out of the content still to be changed.
    if (before) {
        apply_local_mode(folder_fd, name, path, mode);
        apply_local_owner(folder_fd, name, path);
    }
    if (walk) {
        platform::UniqueFd folder;
        // A folder that cannot be opened loses only its walk: its own change has been tried
        // already or still follows below.
        if (const auto error = platform::open_folder_at(folder_fd, name, false, folder))
            add_failure(path, "Cannot open the folder: " + error.message());
        else
            walk_local_folder(folder.get(), path);
    }
    // After a cancelled walk, a folder whose change was to come last keeps its old mode and owner.
    if (!before && !cancel_requested()) {
        apply_local_mode(folder_fd, name, path, mode);
        apply_local_owner(folder_fd, name, path);
    }
    // Counts entries dealt with, whether or not their change succeeded.
    add_files_done(1);
}

void PermissionsJob::apply_local_mode(int folder_fd, const std::string& name, const std::string& path,
                                      std::uint32_t mode)
{
    if (!change_.changes_mode())
        return;
    if (const auto error = platform::set_permissions_at(folder_fd, name, mode))
        add_failure(path, mode_failure(error));
}

void PermissionsJob::apply_local_owner(int folder_fd, const std::string& name, const std::string& path)
{
    // Either one may be set alone; both are handed on as they are, so an unset one stays unset in
    // the call.
    if (!change_.user && !change_.group)
        return;
    if (const auto error = platform::set_owner_at(folder_fd, name, change_.user, change_.group))
        add_failure(path, owner_failure(error));
}

void PermissionsJob::walk_local_folder(int folder_fd, const std::string& path)
{
    // The names first: changing entries while the folder is read could reorder it.
    std::vector<std::string> names;
    platform::DirReader reader(folder_fd);
    std::string_view name;
    std::optional<platform::FileType> type;
    while (reader.next(name, type))
        names.emplace_back(name);
    // The names read before the error are still worked through.
    if (reader.error())
        add_failure(path, "Cannot read the folder: " + reader.error().message());
    for (const std::string& entry : names) {
        if (cancel_requested())
            return;
        const std::string entry_path = platform::join_path(path, entry);
        platform::FileStatus status;
        // The status is read just before the change, not while listing, so a mode computed from
        // the current one starts from fresh bits.
        if (const auto error = platform::entry_status(folder_fd, entry.c_str(), false, status)) {
            // Gone meanwhile: nothing left to change.
            if (!platform::is_absent(error))
                add_failure(entry_path, error.message());
            continue;
        }
        apply_local(folder_fd, entry, entry_path, status);
    }
}

// Returns false only when the whole job must stop. A failure that concerns this entry alone is
// recorded and gives true, so its siblings are still tried.
bool PermissionsJob::apply_remote(const RemotePermissionsEntry& entry, std::size_t depth)
{
    set_current_file(entry.path);
    // Servers change what a link leads to, which may lie outside the selection.
    if (entry.is_link || !change_.changes_mode())
        return true;
    // Without the current bits the new mode cannot be worked out. The entry is passed over with
    // all its content, since the walk comes further down.
    if (change_.needs_current_mode() && !entry.mode) {
        add_failure(entry.path, "The server does not list its permissions, so those to keep are not known");
        return true;
    }
    // The 0 stands in only where the change does not need the current mode; the check above has
    // dealt with the rest.
    const std::uint32_t mode = change_.applied_to(entry.mode.value_or(0));
    const bool walk = change_.recursive && entry.is_dir;
    // The same order as in apply_local(): a folder that its owner could no longer list or enter is
    // changed after its content.
    const bool before = !walk || (mode & owner_read_and_search) == owner_read_and_search;
    if (before && !apply_remote_mode(entry.path, mode))
        return false;
    if (walk && !walk_remote_folder(entry.path, depth))
        return false;
    if (!before && (cancel_requested() || !apply_remote_mode(entry.path, mode)))
        return false;
    // Links and entries of unknown mode have returned earlier and are not counted; one whose
    // change failed is counted if the job goes on.
    add_files_done(1);
    return true;
}

// Records the failure first, then decides whether it concerns this path alone (true) or every
// later one too (false).
bool PermissionsJob::apply_remote_mode(const std::string& path, std::uint32_t mode)
{
    const auto changed = remote_->set_permissions(path, mode);
    if (changed)
        return true;
    add_failure(path, changed.error().description);
    if (remote_->connection_lost())
        return false;
    // A server without the command at all refuses every entry alike: the job stops at
    // the first, and says why.
    if (const auto refusal = remote_->permissions_refusal(); refusal && *refusal) {
        // The refusal has two layers: the outer one says whether the question was answered, the
        // inner one whether there is a refusal text. Both hold here, hence the double dereference.
        const std::lock_guard lock(mutex_);
        server_refusal_ = **refusal;
        return false;
    }
    return true;
}

bool PermissionsJob::walk_remote_folder(const std::string& path, std::size_t depth)
{
    const auto listing = remote_->list(path);
    // An unreadable folder is a failure of its own, and the job goes on unless the connection went
    // with it.
    if (!listing) {
        add_failure(path, "Cannot read the folder on the server: " + listing.error().description);
        return !remote_->connection_lost();
    }
    for (const FileInfo& listed : *listing) {
        if (cancel_requested())
            return false;
        // The server chooses these names: none may lead out of the folder.
        if (!valid_entry_name(listed.name)) {
            add_failure(path, "The server lists an entry whose name cannot be used: \"" + listed.name + "\"");
            continue;
        }
        // A link is never marked as a folder, so it is not walked. Permissions that cannot be
        // parsed leave the mode empty, and apply_remote() decides whether that matters.
        RemotePermissionsEntry child{join_path(path, listed.name), listed.is_dir && !listed.is_link, listed.is_link,
                                     mode_from_text(listed.permissions)};
        if (child.is_dir) {
            // Selected entries have depth 0, so their children are judged at depth 1. A folder
            // refused here is skipped whole, its own mode included.
            if (const auto refusal = RemoteWalkRule::too_deep(listed, depth + 1)) {
                add_failure(child.path, *refusal);
                continue;
            }
        }
        if (!apply_remote(child, depth + 1))
            return false;
    }
    return true;
}

RemotePermissionsProbe::RemotePermissionsProbe(ConnectionInfo connection, HostKeyQuestion host_key_question,
                                               std::string known_hosts_file)
    : connection_(std::move(connection))
    , host_key_question_(std::move(host_key_question))
    , known_hosts_file_(std::move(known_hosts_file))
{
}

RemotePermissionsProbe::~RemotePermissionsProbe() = default;

// Tells the two meanings of an empty refusal() apart: no answer yet, or an answer without a
// refusal.
bool RemotePermissionsProbe::answered() const
{
    const std::lock_guard lock(mutex_);
    return answered_;
}

std::optional<std::string> RemotePermissionsProbe::refusal() const
{
    const std::lock_guard lock(mutex_);
    return refusal_;
}

void RemotePermissionsProbe::execute()
{
    auto remote = job_connection(connection_, host_key_question_, known_hosts_file_, false);
    if (const auto opened = remote->open(); !opened) {
        add_failure(remote_connection_label(connection_), opened.error().description);
        return;
    }
    const DisconnectAtEnd disconnect_at_end{*remote};
    const auto refusal = remote->permissions_refusal();
    // No value here means the question itself failed. That is recorded as a failure and answered_
    // stays false, so it is not mistaken for a server that accepts changes.
    if (!refusal) {
        add_failure(remote_connection_label(connection_), refusal.error().description);
        return;
    }
    // Both are set under one lock, so a caller that sees answered() true also finds the final
    // refusal().
    const std::lock_guard lock(mutex_);
    answered_ = true;
    refusal_ = *refusal;
}

} // namespace qvl::jobs
