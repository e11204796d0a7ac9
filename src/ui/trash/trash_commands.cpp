/*
 * Moves a panel's selected files to the Trash and can bring the latest batch back. The move runs
 * as a job whose completion callback reports failures, lists the panel anew and offers permanent
 * deletion for what has no Trash to go to. That callback also stores the trashed items in
 * last_batch_, which undo() takes and passes to restore_items(). Questions and messages go through
 * the host's prompts.
 */
#include "ui/trash/trash_commands.h"

#include "core/platform/platform.h"
#include "jobs/trash/trash_job.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"
#include "ui/panel/removal_command.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

namespace qvl::ui {

namespace {

QString items_text(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

} // namespace

TrashCommands::TrashCommands(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {}

void TrashCommands::move_to_trash(Panel& panel)
{
    if (panel.source().server())
        return panel.delete_selected(); // a server has no Trash
    const std::vector<std::string> names = panel.selected_names();
    if (names.empty()) {
        host_.prompts().warning(host_.window(), QStringLiteral("No Selection"),
                                QStringLiteral("Please select files to move to the Trash"));
        return;
    }
    // The question is put only when the host asks for it. A single file is named in it, several
    // are counted, as in "Move 3 items to the Trash?".
    if (host_.ask_first() &&
        !host_.prompts().question(host_.window(), QStringLiteral("Move to Trash"),
                                  QStringLiteral("Move %1 to the Trash?")
                                      .arg(names.size() == 1 ? to_display(names.front()) : items_text(names.size()))))
        return;
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(platform::join_path(panel.listed_path(), name));
    auto job = std::make_shared<jobs::TrashJob>(std::move(paths));
    // The callback runs when the job ends, and the panel or this object may be gone by then; a
    // QPointer reads as null in that case. The job itself is captured as a shared pointer, because
    // its results are read through the derived type.
    QPointer<Panel> target(&panel);
    QPointer<TrashCommands> self(this);
    const auto done = [self, job, target, names](const jobs::Job&) {
        if (!self)
            return;
        // Replaces the earlier batch, even with an empty one, so undo() reaches back one move
        // only. It is stored before any prompt opens.
        self->last_batch_ = job->trashed();
        const auto failures = job->failures();
        const auto untrashable = job->untrashable();
        if (!failures.empty()) {
            QString list;
            for (const jobs::JobFailure& failure : failures)
                list += QStringLiteral("\n") + to_display(failure.entry) + QStringLiteral(": ") + to_display(failure.reason);
            self->host_.prompts().error(self->host_.window(), QStringLiteral("Move to Trash"),
                                        QStringLiteral("%1 could not be moved to the Trash:").arg(failures.size()) +
                                            list);
        }
        // The panel lists its folder first, so that the status line keeps what was done.
        if (target)
            target->relist_after_removal(names);
        self->host_.set_status("Moved " + std::to_string(self->last_batch_.size()) + " items to the Trash");
        // What no Trash can take is deleted only when the user says so.
        if (!untrashable.empty() && target) {
            QString list;
            std::vector<RemovalEntry> entries;
            // These entries are kept apart from the failures above. They are collected with their
            // full paths, and the question lists them all before anything is deleted.
            for (const jobs::JobFailure& entry : untrashable) {
                list += QStringLiteral("\n") + to_display(entry.entry);
                const PanelRow* row = target->model()->find(std::string(platform::final_component(entry.entry)));
                entries.push_back({entry.entry, row && row->is_dir});
            }
            if (self->host_.prompts().cautious_question(
                    self->host_.window(), QStringLiteral("Delete permanently?"),
                    QStringLiteral("These items are on a drive without a Trash. Delete them permanently?\n"
                                   "This cannot be undone.") +
                        list))
                run_removal_job(self->host_.window(), target->source().removal_job(std::move(entries), {}),
                                [self](const jobs::Job&) {
                                    if (self)
                                        self->host_.refresh_panels();
                                });
        }
    };
    run_removal_job(host_.window(), job, done, std::chrono::milliseconds(400), QStringLiteral("Moving to the Trash"));
}

// Returns false when there is nothing to bring back, true once a batch has been tried, however
// many of its items were restored.
bool TrashCommands::undo()
{
    if (last_batch_.empty())
        return false;
    // Empties last_batch_ before any question is asked, so the same batch cannot be restored
    // twice.
    const std::vector<trash::TrashItem> batch = std::exchange(last_batch_, {});
    const std::size_t restored = restore_items(batch, host_.prompts(), host_.window());
    host_.refresh_panels();
    host_.set_status("Restored " + std::to_string(restored) + " items from the Trash");
    return true;
}

// Tries each item at its original place and goes on after a failure, so one bad item does not hold
// up the others. Problems are gathered into a single message at the end. Of three items, one
// restored, one declined and one failed, it returns 1 and lists one problem.
std::size_t restore_items(const std::vector<trash::TrashItem>& items, UserPrompts& prompts, QWidget* window)
{
    std::size_t restored = 0;
    QString problems;
    for (const trash::TrashItem& item : items) {
        // The first attempt only reports a taken place. Renaming is used after the user has agreed
        // to it for this very item.
        auto result = trash::restore(item, trash::RestoreConflict::report);
        if (!result && result.error().code == trash::TrashError::place_taken &&
            prompts.question(window, QStringLiteral("Restore"),
                             QStringLiteral("%1 is taken by another entry.\n\nRestore it beside that one, under "
                                            "another name?")
                                 .arg(to_display(item.original_path))))
            result = trash::restore(item, trash::RestoreConflict::rename);
        // An item whose place is still taken is neither counted nor listed as a problem, since the
        // user has just been asked about it.
        if (result)
            ++restored;
        else if (result.error().code != trash::TrashError::place_taken)
            problems += QStringLiteral("\n") + to_display(result.error().message());
    }
    if (!problems.isEmpty())
        prompts.error(window, QStringLiteral("Restore"), QStringLiteral("Some items could not be restored:") + problems);
    return restored;
}

} // namespace qvl::ui
