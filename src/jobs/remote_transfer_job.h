#pragma once
// RemoteTransferJob uploads local files and folders into a remote folder, or downloads
// remote ones into a local folder, over a RemoteConnection of its own (one connection
// serves one thread). It first walks the sources for the totals, then transfers.
// Conflicts are put to the user through JobQuestions as in the local copy (nothing is
// replaced without an answer; a folder onto a folder merges). Each file is written
// beside its target under a hidden temporary name, checked by size and only then given
// its name; a cancelled or failed transfer removes its temporary file. A move deletes a
// source only after its copy is checked. A connection that breaks fails the entry in
// hand; the job then reconnects once and goes on, or stops if that fails. A remote
// folder that the walk reaches again by another path (through a link) is copied once:
// the link is skipped and named in the summary.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connection/remote_connection.h"
#include "jobs/conflict_resolution.h"
#include "jobs/job.h"
#include "jobs/job_questions.h"
#include "jobs/local_destination.h"
#include "jobs/placement.h"
#include "jobs/remote_destination.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

enum class TransferDirection {
    upload,   // local sources into a remote folder
    download, // remote sources into a local folder
};

struct RemoteTransferOptions {
    ConnectionInfo connection; // with its password
    TransferDirection direction = TransferDirection::upload;
    std::vector<std::string> sources; // upload: local paths; download: remote paths
    std::string destination;          // upload: a remote folder; download: a local one
    bool move = false;
    // The SFTP host key must be known already: without a question an unknown key is
    // refused. Empty file: $HOME/.ssh/known_hosts.
    HostKeyQuestion host_key_question;
    std::string known_hosts_file;
    // Called on the worker as a file's data moves, with that file's bytes so far; lets a
    // test act at a known point in the middle of a file.
    std::function<void(std::uint64_t)> on_file_progress;
};

class RemoteTransferJob : public Job {
public:
    // Without `questions`, every conflict is skipped and reported as a failure, and
    // every error is reported without a retry.
    RemoteTransferJob(RemoteTransferOptions options, std::shared_ptr<JobQuestions> questions);
    ~RemoteTransferJob() override;

    const RemoteTransferOptions& options() const { return options_; }
    // Files that arrived and whose size was checked.
    std::uint64_t files_transferred() const { return transferred_.load(std::memory_order_relaxed); }
    std::uint64_t files_skipped() const { return skipped_.load(std::memory_order_relaxed); }
    // "3 files transferred, sizes verified", then "; 1 skipped", "; cancelled",
    // "; 2 failed: {entry}: {reason}; {entry}: {reason}", the connection's loss once,
    // the links to folders already copied that were skipped, and a warning when the
    // server's listings may have hidden entries, where they apply. Read once the job
    // has finished.
    std::string summary() const;

protected:
    void execute() override;

private:
    using Resolution = ConflictResolution;

    // One source entry as the walk found it.
    struct Node {
        std::string path; // local or remote, by direction
        std::string name;
        bool is_dir = false;
        bool is_link = false; // a local link, followed for its content
        std::uint64_t size = 0;
        std::optional<std::int64_t> modified_ns;
        bool complete = true; // a folder whose entries were all read
        std::vector<Node> children;
    };
    std::optional<Node> scan_local(const std::string& path, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ancestors);
    // `depth`: levels below the source; the remote walk's rule bounds it.
    std::optional<Node> scan_remote(const std::string& path, const std::string& name, bool is_dir,
                                    std::uint64_t size, std::optional<std::int64_t> modified_ns, std::size_t depth);
    void add_node_totals(const Node& node);
    // Whether the walk may enter the remote folder `path`: false, and the folder named
    // among the skipped links, when the walk has been in it before by another path.
    bool enter_folder(const std::string& path);
    void skip_link(const std::string& path);

    Outcome upload(const Node& node, RemoteDestination& destination, bool remove_source);
    Outcome upload_file(const Node& node, RemoteDestination& destination, bool remove_source);
    Outcome upload_folder(const Node& node, RemoteDestination& destination, bool remove_source);
    Outcome download(const Node& node, LocalDestination& destination);
    Outcome download_file(const Node& node, LocalDestination& destination);
    Outcome download_folder(const Node& node, LocalDestination& destination);
    // Lists a remote destination folder, asking whether to retry after a failure.
    bool read_remote_entries(RemoteDestination& destination);

    // The loop's questions and reports for `source`.
    PlacementSteps steps_for(const Node& source, Destination& destination);
    // `target` is what stands at `name` in `destination`; a missing modification time
    // of the remote side is asked from the server when the question or the answer needs it.
    Resolution resolve_conflict(const Node& source, Destination& destination, std::string& name,
                                ExistingEntry target);
    // Removes the temporary file of an upload that did not finish, reconnecting first
    // where the connection broke.
    void discard_remote_temp(RemoteDestination& destination, const std::string& temp);
    // Reports a failure, asking whether to retry where a question can help; reconnects
    // first when the failure broke the connection. True: retry.
    bool on_error(const std::string& entry, std::string message);
    // After a failure: a lost connection is opened again once. False when it stays lost.
    bool recover_connection();
    // Reports the lost connection and stops the job.
    void give_up_connection(const RemoteError& error);
    bool halted() const { return cancel_requested() || connection_gone_; }
    TransferProgress progress_for(std::uint64_t& reported);
    std::string connection_label() const;
    void fail(std::string entry, std::string reason);
    void skip_tree(const Node& node);

    RemoteTransferOptions options_;
    // Remote links to folders the download is inside: a move removes nothing there.
    std::size_t links_entered_ = 0;
    ConflictResolver resolver_;
    std::unique_ptr<RemoteConnection> remote_;
    bool connection_gone_ = false;
    std::size_t failure_count_ = 0;
    // The failure that reports the lost connection: the summary counts files only.
    std::optional<std::size_t> connection_failure_;
    RemoteFolderSet folders_entered_;
    std::vector<std::string> links_skipped_; // remote paths
    bool hidden_entries_unknown_ = false;    // a listing may have left out dot-files
    std::atomic<std::uint64_t> transferred_{0};
    std::atomic<std::uint64_t> skipped_{0};
};

} // namespace qvl::jobs
