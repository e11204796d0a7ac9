#pragma once
// TransferPlanJob: turns the entries selected for an upload or a download into transfer
// queue items by walking them: a selected file becomes one item, a selected folder a
// folder row with an item per file below it and one per folder that holds no file (so
// that it is made). The walk follows the rules of the transfer job: local links are
// followed for their content, a local link back into its own ancestors fails, and a
// remote walk keeps the remote walk's bounds (depth, links back up, folders entered
// before). An entry that cannot be walked is a failure; the rest is planned.

#include "core/connection/remote_connection.h"
#include "jobs/job.h"
#include "jobs/queue/queue_item.h"
#include "jobs/remote_walk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvl::queue {

struct TransferRequest {
    TransferDirection direction = TransferDirection::upload;
    std::vector<std::string> sources; // upload: local paths; download: remote paths
    std::string destination;          // upload: a remote folder; download: a local one
    bool move = false;
    std::string connection; // the key the queue knows the server by
};

// A selected folder: its row and the items that hang under it, a folder to make before
// anything inside it.
struct PlannedFolder {
    QueueItem folder;
    std::vector<QueueItem> items;
};

struct TransferPlan {
    std::vector<QueueItem> files; // selected files, each a top row
    std::vector<PlannedFolder> folders;

    // Items to transfer or make, folder rows not counted.
    std::size_t item_count() const;
    bool empty() const { return files.empty() && folders.empty(); }
};

class TransferPlanJob : public jobs::Job {
public:
    // An upload: the local sources are walked.
    explicit TransferPlanJob(TransferRequest request);
    // A download: the remote sources are walked over `remote`, a connection of the job's
    // own, opened here when it is not yet and disconnected when the walk ends.
    TransferPlanJob(TransferRequest request, std::unique_ptr<RemoteConnection> remote);
    ~TransferPlanJob() override;

    // Cancels the walk and cuts a listing in progress at once. Any thread.
    void stop() noexcept;
    // Read once finished(). What could not be walked is in failures(); progress()
    // counts the entries seen so far as files_total.
    const TransferPlan& plan() const { return plan_; }
    const TransferRequest& request() const { return request_; }

protected:
    void execute() override;

private:
    using LocalAncestors = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    void plan_upload(const std::string& source);
    void plan_download(const std::string& source);
    // Walks the folder `path` (an entry of the source's tree) that goes to `destination`;
    // its items go to `items`.
    void walk_local(const std::string& path, const std::string& destination, LocalAncestors& ancestors,
                    std::vector<QueueItem>& items);
    void walk_remote(const std::string& path, const std::string& destination, std::size_t depth,
                     std::vector<QueueItem>& items);
    // Whether the walk may enter the remote folder `path`: not when it was in it before.
    bool enter_remote_folder(const std::string& path);
    QueueItem item(std::string source, std::string destination, std::int64_t size) const;
    void add_folder(const std::string& source, const std::string& destination, std::vector<QueueItem> items);
    // `path` is a folder the walk listed, whose items begin at `first`: when no file is
    // planned below it, an item of its own makes it, before its subfolders' items.
    void make_if_empty(const std::string& path, const std::string& destination, std::size_t first,
                       std::vector<QueueItem>& items);

    TransferRequest request_;
    std::unique_ptr<RemoteConnection> remote_;
    jobs::RemoteFolderSet remote_folders_;
    bool hidden_entries_reported_ = false;
    TransferPlan plan_;
};

} // namespace qvl::queue
