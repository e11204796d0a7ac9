/*
 * Turns the window's file commands, and drops on either panel, into work between the two panels.
 * Copy, move and drop first offer the sources to archive_transfer(); what it does not take goes to
 * start_transfer(), which refuses server to server and otherwise picks the transfer queue, a
 * server job or a local copy. Search and checksums pass local_or_report() first, since they need a
 * local active panel. Drops arrive through connections made in the constructor.
 */
#include "ui/window/transfer_commands.h"

#include "ui/archive/archive_commands.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/search_dialog.h"
#include "ui/panel/panel.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/window/queue_routing.h"
#include "ui/widgets/user_prompts.h"
#include "ui/window/panel_pair.h"

#include <QWidget>

#include <memory>

namespace qvl::ui {

// routing_ is built from the members set_status_ and window_, because the parameters have been
// moved from by then; this relies on both being declared before routing_ in the class.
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
    for (Panel* panel : {&panels_.left(), &panels_.right()})
        enable_archives(*panel, {prompts_, window_, set_status_});
}

TransferCommands::~TransferCommands()
{
    // Deleting null does nothing, which covers a window that went first and took its child along.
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
    // The menu bar and the toolbar do not disable Copy or Move, so an empty selection does get
    // here.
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
    // `sources` is not moved here: start_transfer() still needs it when the answer is false.
    if (archive_transfer({prompts_, window_, set_status_}, &source, target, sources, target.listed_path(), move))
        return;
    start_transfer(source.source().server(), target.source().server(), std::move(sources), target.listed_path(),
                   move);
}

void TransferCommands::drop_into(Panel& target, const Panel* from, std::vector<std::string> sources,
                                 std::string folder, bool move)
{
    // Activated before any check, so even a drop that changes nothing leaves the target panel
    // active.
    panels_.activate(target);
    // Both parts count: with /a listed, a drop from the same panel into /a/b goes on, while one
    // into /a stops here.
    if (from == &target && folder == target.listed_path())
        return; // dropped back where it came from
    if (archive_transfer({prompts_, window_, set_status_}, from, target, sources, folder, move))
        return;
    // A drop from another program has no panel, so its sources count as local files.
    const ConnectionInfo* from_server = from ? from->source().server() : nullptr;
    start_transfer(from_server, target.source().server(), std::move(sources), std::move(folder), move);
}

void TransferCommands::pack_selected()
{
    pack_selection({prompts_, window_, set_status_}, panels_.active(), panels_.other());
}

void TransferCommands::start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                                      std::vector<std::string> sources, std::string folder, bool move)
{
    // Both panels list their folders again when the job has ended; then the status
    // line says what the job did.
    QPointer<Panel> left_side(&panels_.left());
    QPointer<Panel> right_side(&panels_.right());
    auto list_again = [set_status = set_status_, left_side, right_side, move](const jobs::Job& job) {
        // Counts the listings still under way, on the heap because their callbacks may run after
        // this lambda has returned. With both panels alive and slow to list it rises to 2, and the
        // callback that brings it back to 0 writes the status.
        auto remaining = std::make_shared<int>(0);
        // Made now, as `job` is only a reference and the listings may finish later.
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
        // Zero here means that no panel was left to list, or that the listings have already called
        // back; then the same text is merely set again.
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
            // A copy, so that the callback does not depend on the panels' own connection data at
            // the time the user confirms.
            const ConnectionInfo server = upload ? *to_server : *from_server;
            // A second copy, because the same call moves `sources` into the callback and the order
            // in which arguments are evaluated is not fixed.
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
    // Remembered now, since another panel may be active by the time a result is chosen.
    QPointer<Panel> panel(&panels_.active());
    QObject::connect(dialog, &SearchDialog::result_activated, window_.data(),
                     [this, panel](const QByteArray& folder, const QByteArray& name) {
                         // The panel searched from shows the result, unless it went to a server meanwhile.
                         Panel& shown = panel && !panel->source().server() ? *panel : panels_.left();
                         shown.path.set(folder.toStdString());
                         // The name is selected only from the callback, once the folder that holds
                         // it has been listed.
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
