#pragma once
// SyncRunJob: carries out the ticked actions of a synchronization that need no
// transfer between a local and a remote folder (those go to the transfer queue):
// local copies, copies between two servers, folders made and entries deleted on
// either side. Each copy replaces its target in one step; a folder is deleted only when
// it is empty by then, so nothing the preview did not list goes with it.

#include "jobs/job.h"
#include "jobs/sync/compare_job.h"
#include "jobs/sync/sync_plan.h"

#include <memory>
#include <mutex>
#include <vector>

class RemoteConnection;

namespace qvl::sync {

// Whether `action` moves a file between a local and a remote folder: the queue's work.
bool needs_queue(const SyncAction& action, const SyncSide& left, const SyncSide& right);

class SyncRunJob : public jobs::Job {
public:
    SyncRunJob(SyncSide left, SyncSide right, std::vector<SyncAction> actions);
    ~SyncRunJob() override;
    void stop() noexcept;
    // The actions that ran through, in order (read once finished()).
    const std::vector<SyncAction>& done() const { return done_; }

protected:
    void execute() override;

private:
    void run_action(const SyncAction& action);
    void copy_local(const std::string& from, const std::string& to, bool is_dir);
    void copy_between_servers(RemoteConnection& from_server, const std::string& from, RemoteConnection& to_server,
                              const std::string& to, bool is_dir);
    void remove(const SyncSide& side, RemoteConnection* remote, const std::string& path, bool is_dir);
    RemoteConnection* connection(bool right);

    SyncSide left_;
    SyncSide right_;
    std::vector<SyncAction> actions_;
    std::unique_ptr<RemoteConnection> left_remote_;
    std::unique_ptr<RemoteConnection> right_remote_;
    std::mutex stop_mutex_;
    std::vector<SyncAction> done_;
};

} // namespace qvl::sync
