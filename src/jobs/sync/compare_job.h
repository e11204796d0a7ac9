#pragma once
// CompareJob: reads the two folders of a comparison (local, or on a server over a
// connection of the job's own, both sides at once), finds the right side's clock offset
// where a server is involved, and plans the synchronization against the state the last
// run of the pair left. Runs on a worker thread; the GUI reads result() once finished().

#include "core/remote/connection_info.h"
#include "jobs/job.h"
#include "jobs/sync/folder_snapshot.h"
#include "jobs/sync/sync_plan.h"
#include "jobs/sync/sync_state.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RemoteConnection;

namespace qvl::sync {

// One of the two folders.
struct SyncSide {
    std::string folder;
    std::optional<ConnectionInfo> server; // set for a folder on a server
    std::string location;                 // as the panel shows it; names the pair's state
};

struct CompareRequest {
    SyncSide left;
    SyncSide right;
    WalkOptions walk;
    SyncOptions options; // clock_offset is found by the job
    // Writes a small file into the server's folder, reads the time the server gives it
    // and removes it: the user agreed to that in the dialog.
    bool probe_clock = false;
    std::filesystem::path state_file; // empty: no state kept
    // Connections each server's folder is read over at once (the transfer queue's
    // setting); at least one.
    int connections_per_server = 1;
};

struct CompareResult {
    FolderSnapshot left;
    FolderSnapshot right;
    SyncState last;
    SyncPlan plan;
    std::int64_t clock_offset = 0;
    // How the times and contents were compared, for the preview: one sentence each.
    std::vector<std::string> notes;
};

class CompareJob : public jobs::Job {
public:
    explicit CompareJob(CompareRequest request);
    ~CompareJob() override;
    // Cancels and cuts a listing in progress. Any thread.
    void stop() noexcept;
    const CompareRequest& request() const { return request_; }
    // Read once finished().
    const CompareResult& result() const { return result_; }

protected:
    void execute() override;

private:
    FolderSnapshot read_side(const SyncSide& side, std::vector<std::unique_ptr<RemoteConnection>>& remotes);
    void find_clock_offset();
    std::optional<std::int64_t> probe_clock(RemoteConnection& remote, const std::string& folder);
    std::optional<bool> same_content(const std::string& path, std::string& why);
    std::optional<std::string> digest_of(const SyncSide& side, RemoteConnection* remote, const std::string& path,
                                         const std::string& algorithm, std::string& why);

    CompareRequest request_;
    // Per side, the connections to its server: the first stays for the clock probe and
    // the digests, the others only read folders.
    std::vector<std::unique_ptr<RemoteConnection>> left_remotes_;
    std::vector<std::unique_ptr<RemoteConnection>> right_remotes_;
    RemoteConnection* left_remote() const { return left_remotes_.empty() ? nullptr : left_remotes_.front().get(); }
    RemoteConnection* right_remote() const { return right_remotes_.empty() ? nullptr : right_remotes_.front().get(); }
    std::mutex stop_mutex_;
    CompareResult result_;
    std::string content_note_;
};

// "+5 h", "-30 min", "+1 h 30 min"
std::string offset_text(std::int64_t seconds);

} // namespace qvl::sync
