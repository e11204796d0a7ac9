#pragma once
// Rules that keep a walk over a server's folders finite whatever the server lists: a
// folder nested more than max_depth levels below the start is not entered, a link
// whose target is the folder that lists it or one of that folder's ancestors is not
// followed, and a folder the walk has entered before by another path (RemoteFolderSet)
// is not entered again. The walk goes on with the rest. Used by the remote download,
// move and delete.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/listing/file_info.h"
#include "core/connection/remote_connection.h"

namespace qvl::jobs {

struct RemoteWalkRule {
    // Far beyond real trees, and still reached within seconds when a server lists one
    // more subfolder at every level.
    static constexpr std::size_t max_depth = 256;

    // Why the walk must not enter `entry`, a folder listed `depth` levels below the
    // start (the start's own entries are at 1); nothing when it may.
    static std::optional<std::string> too_deep(const FileInfo& entry, std::size_t depth);
    // Whether `entry`, listed in the remote folder `folder`, is a link that leads back
    // to `folder` or above it by its text alone: known without asking the server what
    // the folder is (RemoteFolderSet). A walk that never follows links (a removal)
    // needs only too_deep().
    static bool loop(std::string_view folder, const FileInfo& entry);
};

// The folders a walk has entered, by what they are (RemoteConnection::folder_identity)
// rather than by the path that led there: a link back up, or across to a folder walked
// already, leads to a folder that is here.
class RemoteFolderSet {
public:
    // Records `identity`; false when it was recorded before. An empty identity (the
    // server cannot tell) is never a folder seen before.
    bool enter(const std::string& identity) { return identity.empty() || seen_.insert(identity).second; }

private:
    std::unordered_set<std::string> seen_;
};

// Where a link entry leads, as the server lists it; nothing for other entries.
std::optional<std::string> remote_link_target(const FileInfo& entry);
// A job's own connection to `info`, not yet connected, whose listings leave out no
// entry the server hides from plain listings. `list_links_exactly`: its listings tell
// links from what they lead to (for walks that remove what they see).
std::unique_ptr<RemoteConnection> job_connection(const ConnectionInfo& info, HostKeyQuestion host_key_question,
                                                 const std::string& known_hosts_file, bool list_links_exactly);

// Disconnects a job's connection when the job's work ends, however it ends.
struct DisconnectAtEnd {
    RemoteConnection& remote;
    ~DisconnectAtEnd() { remote.disconnect(); }
};

// The connection's saved name, else "user@host": how a job's failures name the server.
std::string remote_connection_label(const ConnectionInfo& info);
// `path` with "." and ".." components and repeated slashes resolved by text alone.
std::string normalized_remote_path(std::string_view path);

} // namespace qvl::jobs
