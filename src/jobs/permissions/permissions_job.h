#pragma once
// PermissionsJob gives entries new permission bits (and, for local entries, a new owner
// and group), through the whole tree of a folder when asked: local entries relative to
// open folder handles, remote ones over a connection of the job's own. Links are never
// followed and never changed in mode; an entry that fails is listed and the rest goes
// on. RemotePermissionsProbe asks a server whether it can change permissions at all.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection/remote_connection.h"
#include "core/platform/platform.h"
#include "jobs/job.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

// The permission, set-id and sticky bits, as chmod takes them.
inline constexpr std::uint32_t permission_bits = 07777;

// A mode from the text a listing gives: three or four octal digits ("755", "4755"), or
// nine or ten letters ("rwxr-xr-x", "drwsr-xr-t"). None for anything else.
std::optional<std::uint32_t> mode_from_text(std::string_view text);

// What changes on each entry. Bits in neither mask stay as each entry has them, so
// several entries that differ keep what differs (a box left undecided).
struct PermissionsChange {
    std::uint32_t set_bits = 0;   // turned on
    std::uint32_t clear_bits = 0; // turned off
    // Local entries only; none leaves it as it is.
    std::optional<std::uint32_t> user;
    std::optional<std::uint32_t> group;
    // Folders: everything inside too, files and folders alike with the same change.
    bool recursive = false;

    // The whole mode given (every bit in one of the masks).
    static PermissionsChange to_mode(std::uint32_t mode)
    {
        return {mode & permission_bits, ~mode & permission_bits, std::nullopt, std::nullopt, false};
    }
    bool changes_mode() const { return ((set_bits | clear_bits) & permission_bits) != 0; }
    bool needs_current_mode() const { return ((set_bits | clear_bits) & permission_bits) != permission_bits; }
    std::uint32_t applied_to(std::uint32_t mode) const
    {
        return ((mode & ~clear_bits) | set_bits) & permission_bits;
    }
};

// One selected remote entry, as its folder's listing shows it.
struct RemotePermissionsEntry {
    std::string path;
    bool is_dir = false;
    bool is_link = false;
    std::optional<std::uint32_t> mode; // as listed, where the listing tells
};

struct RemotePermissionsTarget {
    ConnectionInfo connection; // with its password
    std::vector<RemotePermissionsEntry> entries;
    // As RemoteDeleteOptions: without a question an unknown SFTP host key is refused.
    HostKeyQuestion host_key_question;
    std::string known_hosts_file;
};

class PermissionsJob : public Job {
public:
    // Local entries, by path; links among them get the owner change only.
    PermissionsJob(std::vector<std::string> local_paths, PermissionsChange change);
    // Entries on a server; the owner and group of the change are ignored there.
    PermissionsJob(RemotePermissionsTarget remote, PermissionsChange change);
    ~PermissionsJob() override;

    // Set once finished when the server said it cannot change permissions at all (its
    // reply, or empty where it gave none): the job then stopped at the first entry.
    std::optional<std::string> server_refusal() const;
protected:
    void execute() override;

private:
    // Local: the entry `name` in the open folder `folder_fd`, whose link status is `status`.
    void apply_local(int folder_fd, const std::string& name, const std::string& path,
                     const platform::FileStatus& status);
    void apply_local_mode(int folder_fd, const std::string& name, const std::string& path, std::uint32_t mode);
    void apply_local_owner(int folder_fd, const std::string& name, const std::string& path);
    void walk_local_folder(int folder_fd, const std::string& path);

    // Remote: false once the job must stop (the server refuses, the connection is lost).
    bool apply_remote(const RemotePermissionsEntry& entry, std::size_t depth);
    bool apply_remote_mode(const std::string& path, std::uint32_t mode);
    bool walk_remote_folder(const std::string& path, std::size_t depth);

    std::vector<std::string> local_paths_;
    std::optional<RemotePermissionsTarget> remote_target_;
    PermissionsChange change_;
    std::unique_ptr<RemoteConnection> remote_;
    mutable std::mutex mutex_;
    std::optional<std::string> server_refusal_;
};

// Connects to a server and asks whether it can change permissions; the answer is read
// once finished.
class RemotePermissionsProbe : public Job {
public:
    RemotePermissionsProbe(ConnectionInfo connection, HostKeyQuestion host_key_question,
                           std::string known_hosts_file);
    ~RemotePermissionsProbe() override;

    // True when the question was answered (a failed connection leaves it unanswered).
    bool answered() const;
    // Why the server cannot change permissions (see RemoteSession::permissions_refusal).
    std::optional<std::string> refusal() const;

protected:
    void execute() override;

private:
    ConnectionInfo connection_;
    HostKeyQuestion host_key_question_;
    std::string known_hosts_file_;
    mutable std::mutex mutex_;
    bool answered_ = false;
    std::optional<std::string> refusal_;
};

} // namespace qvl::jobs
