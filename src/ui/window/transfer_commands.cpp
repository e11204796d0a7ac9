#include "ui/window/transfer_commands.h"

#include "jobs/job.h"
#include "jobs/queue/transfer_plan.h"
#include "jobs/remote_walk.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/search_dialog.h"
#include "ui/panel/panel.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/widgets/user_prompts.h"
#include "ui/window/panel_pair.h"

#include <QWidget>

#include <memory>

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

TransferCommands::TransferCommands(PanelPair& panels, std::function<UserPrompts&()> prompts, QPointer<QWidget> window,
                                   std::function<void(const std::string&)> set_status)
    : panels_(panels)
    , prompts_(std::move(prompts))
    , window_(std::move(window))
    , set_status_(std::move(set_status))
    , routing_(new QueueRouting(set_status_, window_.data()))
{
    for (Panel* panel : {&panels_.left(), &panels_.right()})
        QObject::connect(
            panel, &Panel::dropped, window_.data(),
            [this, panel](std::vector<std::string> sources, std::string folder, bool move, const Panel* from) {
                drop_into(*panel, from, std::move(sources), std::move(folder), move);
            });
}

TransferCommands::~TransferCommands()
{
    delete routing_.data();
}

void TransferCommands::set_queue_host(TransferQueueHost* host)
{
    if (routing_)
        routing_->set_host(host);
}

void TransferCommands::copy_selected()
{
    transfer_selected(false);
}

void TransferCommands::move_selected()
{
    transfer_selected(true);
}

void TransferCommands::transfer_selected(bool move)
{
    Panel& source = panels_.active();
    Panel& target = panels_.other();
    std::vector<std::string> sources = source.selected_paths();
    if (sources.empty()) {
        prompts_().warning(window_, QStringLiteral("No Selection"),
                           move ? QStringLiteral("Please select files to move")
                                : QStringLiteral("Please select files to copy"));
        return;
    }
    if (target.listed_path().empty()) {
        set_status_("Wait until the remote folder is listed");
        return;
    }
    start_transfer(source.source().server(), target.source().server(), std::move(sources), target.listed_path(),
                   move);
}

void TransferCommands::drop_into(Panel& target, const Panel* from, std::vector<std::string> sources,
                                 std::string folder, bool move)
{
    panels_.activate(target);
    if (from == &target && folder == target.listed_path())
        return; // dropped back where it came from
    const ConnectionInfo* from_server = from ? from->source().server() : nullptr;
    start_transfer(from_server, target.source().server(), std::move(sources), std::move(folder), move);
}

void TransferCommands::start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                                      std::vector<std::string> sources, std::string folder, bool move)
{
    // Both panels list their folders again when the job has ended; then the status
    // line says what the job did.
    QPointer<Panel> left_side(&panels_.left());
    QPointer<Panel> right_side(&panels_.right());
    auto list_again = [set_status = set_status_, left_side, right_side, move](const jobs::Job& job) {
        auto remaining = std::make_shared<int>(0);
        const std::string done_text = copy_status_text(job, move);
        for (const QPointer<Panel>& panel : {left_side, right_side}) {
            if (!panel)
                continue;
            ++*remaining;
            panel->list_then(panel->path.get(), [set_status, remaining, done_text] {
                if (--*remaining == 0)
                    set_status(done_text);
            });
        }
        if (*remaining == 0)
            set_status(done_text);
    };
    if (from_server && to_server) {
        prompts_().warning(window_, move ? QStringLiteral("Move") : QStringLiteral("Copy"),
                           QStringLiteral("Both panels show a server: copy between servers through a local folder."));
        return;
    }
    if (from_server || to_server) {
        // One side is the server: an upload to it or a download from it.
        const bool upload = to_server != nullptr;
        if (routing_ && routing_->host()) {
            // Into the transfer queue, after the same confirmation; the queue's pane shows
            // the progress, so no job window and no summary box.
            QPointer<QueueRouting> routing = routing_;
            const ConnectionInfo server = upload ? *to_server : *from_server;
            const std::vector<std::string> shown = sources;
            confirm_copy(window_, shown, std::move(folder), move,
                         [routing, server, upload, sources = std::move(sources), move](std::string destination) {
                             if (routing)
                                 routing->queue(server, upload, sources, std::move(destination), move);
                         });
            return;
        }
        run_transfer_job(window_, upload ? *to_server : *from_server, upload, std::move(sources), std::move(folder),
                         move, list_again);
        return;
    }
    run_copy_job(window_, std::move(sources), std::move(folder), move, list_again);
}

bool TransferCommands::local_or_report(const QString& command)
{
    if (!panels_.active().source().server())
        return true;
    prompts_().info(window_, command,
                    command + QStringLiteral(" works on local folders: make a panel with a local folder active."));
    return false;
}

void TransferCommands::search_files()
{
    if (!local_or_report(QStringLiteral("Search Files")))
        return;
    const std::string& start = panels_.active().listed_path();
    SearchDialog* dialog = open_search_dialog(window_, start.empty() ? std::string(".") : start);
    QPointer<Panel> panel(&panels_.active());
    QObject::connect(dialog, &SearchDialog::result_activated, window_.data(),
                     [this, panel](const QByteArray& folder, const QByteArray& name) {
                         // The panel searched from shows the result, unless it went to a server meanwhile.
                         Panel& shown = panel && !panel->source().server() ? *panel : panels_.left();
                         shown.path.set(folder.toStdString());
                         shown.list_then(folder.toStdString(), [&shown, name] { shown.select_name(name.toStdString()); });
                         window_->activateWindow();
                     });
}

void TransferCommands::calculate_checksums()
{
    if (!local_or_report(QStringLiteral("Calculate Checksums")))
        return;
    Panel& panel = panels_.active();
    std::vector<std::string> sources = panel.selected_paths();
    if (sources.empty()) {
        prompts_().warning(window_, QStringLiteral("No Selection"),
                           QStringLiteral("Please select files to calculate checksums for"));
        return;
    }
    open_checksum_dialog(window_, panel.listed_path(), std::move(sources));
}

} // namespace qvl::ui
