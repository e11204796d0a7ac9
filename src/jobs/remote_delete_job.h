#pragma once
// RemoteDeleteJob removes entries on a server over a RemoteConnection of its own,
// counting and cancelling as DeleteJob does (delete_job.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/connection/remote_connection.h"
#include "jobs/job.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

// One selected remote entry, as the folder's listing shows it. A link to a file is
// removed itself; a link to a folder is refused, as the local delete refuses one.
struct RemoteDeleteEntry {
    std::string path;
    bool is_dir = false;
    bool is_link = false; // a link to a folder is refused, as a local one is
};

struct RemoteDeleteOptions {
    ConnectionInfo connection; // with its password
    std::vector<RemoteDeleteEntry> entries;
    // The SFTP host key must be known already: without a question an unknown key is
    // refused. Empty file: $HOME/.ssh/known_hosts.
    HostKeyQuestion host_key_question;
    std::string known_hosts_file;
};

// Remote entries: a file or a link is removed itself; a folder is listed down to the
// bottom first, then emptied from the bottom up and removed. A folder whose listing
// fails, that is nested beyond the remote walk's depth limit, or that the walk reaches
// a second time (a link the server shows as a folder), fails its selected entry before
// anything of it is removed; a removal that fails stops that entry, and
// what was removed until then stays removed.
class RemoteDeleteJob : public Job {
public:
    explicit RemoteDeleteJob(RemoteDeleteOptions options);
    ~RemoteDeleteJob() override;

    const RemoteDeleteOptions& options() const { return options_; }

protected:
    void execute() override;

private:
    struct Node {
        std::string path;
        bool is_dir = false;
        std::vector<Node> children;
    };
    // The selected entry as its folder's exact listing shows it.
    RemoteDeleteEntry as_listed_exactly(const RemoteDeleteEntry& selected);
    // Lists `node` and everything below it; false after the failure that ends the scan.
    bool scan(Node& node, std::size_t depth);
    std::uint64_t count(const Node& node) const;
    // Removes `node` bottom up; false after its failure or a cancel.
    bool remove(const Node& node);
    // After a failure that broke the connection: opens it again once. False when it
    // stays lost, which ends the job.
    bool reconnect_after_failure();
    std::string connection_label() const;

    RemoteDeleteOptions options_;
    std::unique_ptr<RemoteConnection> remote_;
    std::map<std::string, std::vector<FileInfo>> exact_listings_; // of the selected entries' folders
    RemoteFolderSet folders_listed_;
};

} // namespace qvl::jobs
