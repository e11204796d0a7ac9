#include "ui/window/queue_routing.h"

#include "jobs/job.h"
#include "jobs/queue/transfer_plan.h"
#include "jobs/remote_walk.h"
#include "ui/queue/transfer_queue_host.h"

#include <QWidget>

#include <chrono>

namespace qvl::ui {
namespace {

// A walk that ends sooner leaves the status line alone until it says what was queued.
constexpr double listing_shown_after_seconds = 0.5;
// Failures named on the status line; the rest are counted.
constexpr std::size_t failures_named = 3;

std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "Queued 5 files for upload", "Queued 2 files and 1 empty folder for download; 1 failed:
// /srv/x: Permission denied", "Nothing queued; 1 failed: ...".
std::string queued_status_text(const queue::TransferPlan& plan, const std::vector<jobs::JobFailure>& failures,
                               bool upload)
{
    std::size_t files = 0;
    std::size_t folders = 0;
    const auto count = [&](const queue::QueueItem& item) { ++(item.directory ? folders : files); };
    for (const queue::QueueItem& item : plan.files)
        count(item);
    for (const queue::PlannedFolder& folder : plan.folders)
        for (const queue::QueueItem& item : folder.items)
            count(item);
    std::string text;
    if (files + folders == 0) {
        text = "Nothing queued";
    } else {
        text = "Queued ";
        if (files > 0 || folders == 0)
            text += counted(files, "file", "files");
        if (files > 0 && folders > 0)
            text += " and ";
        if (folders > 0)
            text += counted(folders, "empty folder", "empty folders");
        text += upload ? " for upload" : " for download";
    }
    if (!failures.empty()) {
        text += "; " + std::to_string(failures.size()) + " failed";
        for (std::size_t i = 0; i < failures.size() && i < failures_named; ++i) {
            text += i == 0 ? ": " : "; ";
            if (!failures[i].entry.empty())
                text += failures[i].entry + ": ";
            text += failures[i].reason;
        }
        if (failures.size() > failures_named)
            text += "; " + std::to_string(failures.size() - failures_named) + " more";
    }
    return text;
}

} // namespace

struct QueueRouting::Walk {
    std::shared_ptr<queue::TransferPlanJob> job;
    std::unique_ptr<jobs::JobRunner> runner;
};

QueueRouting::QueueRouting(std::function<void(const std::string&)> set_status, QWidget* window)
    : QObject(window)
    , set_status_(std::move(set_status))
{
    setObjectName(QStringLiteral("queue_routing"));
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &QueueRouting::poll);
}

QueueRouting::~QueueRouting()
{
    // Cut them all first, then wait: a remote listing ends at once when cut.
    for (const auto& walk : walks_)
        walk->job->stop();
    walks_.clear();
}

void QueueRouting::set_host(TransferQueueHost* host)
{
    host_ = host;
}

TransferQueueHost* QueueRouting::host() const
{
    return host_.data();
}

void QueueRouting::queue(const ConnectionInfo& server, bool upload, std::vector<std::string> sources,
                         std::string destination, bool move)
{
    if (!host_)
        return;
    // The queue's own sessions log in as the panel did.
    host_->remember_connection(server);
    queue::TransferRequest request;
    request.direction = upload ? queue::TransferDirection::upload : queue::TransferDirection::download;
    request.sources = std::move(sources);
    request.destination = std::move(destination);
    request.move = move;
    request.connection = TransferQueueHost::connection_key(server);
    auto walk = std::make_unique<Walk>();
    // A download walks the server over a connection of its own; the panel keeps its
    // session. A move must see links as links, as the transfer job does.
    walk->job = upload ? std::make_shared<queue::TransferPlanJob>(std::move(request))
                       : std::make_shared<queue::TransferPlanJob>(
                             std::move(request), jobs::job_connection(server, {}, {}, move));
    walk->runner = std::make_unique<jobs::JobRunner>(walk->job);
    walks_.push_back(std::move(walk));
    poll_.start();
}

void QueueRouting::poll()
{
    std::uint64_t entries = 0;
    bool show_count = false;
    for (auto it = walks_.begin(); it != walks_.end();) {
        const queue::TransferPlanJob& job = *(*it)->job;
        if (job.finished()) {
            const std::unique_ptr<Walk> walk = std::move(*it);
            it = walks_.erase(it);
            walk->runner->wait();
            finish(*walk);
            continue;
        }
        const jobs::JobProgress progress = job.progress();
        entries += progress.files_total;
        show_count = show_count || progress.elapsed_seconds >= listing_shown_after_seconds;
        ++it;
    }
    if (walks_.empty())
        poll_.stop();
    else if (show_count)
        set_status_("Listing " + std::to_string(entries) + " entries...");
}

void QueueRouting::finish(Walk& walk)
{
    const queue::TransferPlanJob& job = *walk.job;
    if (job.cancel_requested() || !host_)
        return;
    const queue::TransferPlan& plan = job.plan();
    if (!plan.files.empty())
        host_->enqueue(plan.files);
    for (const queue::PlannedFolder& folder : plan.folders)
        host_->enqueue_folder(folder.folder, folder.items);
    set_status_(queued_status_text(plan, job.failures(), job.request().direction == queue::TransferDirection::upload));
}

} // namespace qvl::ui
