// File ▸ Rename Many: the dialog on the active panel's selection, local or on a server.
#include "ui/window/main_window.h"

#include "jobs/rename/rename_many_job.h"
#include "ui/panel/file_list_model.h"
#include "ui/rename/rename_many_dialog.h"

#include <QMainWindow>
#include <QPointer>

namespace qvl::ui {

// Gathers the files to rename from a panel, opens the dialog on them and relists the folder when a
// batch is done. The folder, the server details and the names are copied, so the job still aims at
// the original place if the panel moves on.
void QVLMainWindow::rename_many(Panel& panel)
{
    std::vector<std::string> names = panel.selected_names();
    if (names.empty()) {
        // With nothing selected, the entry under the cursor is used instead.
        if (const auto current = panel.current_name())
            names.push_back(*current);
    }
    const std::string folder = panel.listed_path();
    if (names.empty() || folder.empty()) {
        status_text.set("Select the files to rename");
        return;
    }
    std::vector<jobs::RenameEntry> entries;
    for (const std::string& name : names) {
        const PanelRow* row = panel.model()->find(name);
        // A name that has no row in the model any more is left out.
        if (!row)
            continue;
        entries.push_back({name, row->is_dir,
                           row->modified.known() ? std::optional(row->modified.to_local()) : std::nullopt});
    }
    // Holds every row of the folder, not just the selected ones.
    std::vector<std::string> folder_names;
    for (const PanelRow& row : panel.model()->rows())
        folder_names.push_back(row.name);

    std::optional<ConnectionInfo> server;
    if (const ConnectionInfo* info = panel.source().server())
        server = *info;
    // The dialog supplies only the old and new names; folder and server come from the captured
    // copies.
    auto make_job = [folder, server](std::vector<jobs::RenamePair> renames) {
        jobs::RenameManyOptions options;
        options.folder = folder;
        options.renames = std::move(renames);
        options.server = server;
        return std::make_shared<jobs::RenameManyJob>(std::move(options));
    };
    auto* dialog = new RenameManyDialog(std::move(entries), std::move(folder_names), std::move(make_job), root);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Panel> target(&panel);
    QObject::connect(dialog, &RenameManyDialog::batch_done, &panel, [this, target, folder](const std::string& first) {
        if (!target)
            return;
        // Lists the folder of the rename, even if the panel has moved elsewhere. The selection
        // waits for the callback, because the new name has no row before the listing is there.
        target->list_then(folder, [target, first] {
            if (target && !first.empty())
                target->select_name(first);
        });
        Q_EMIT target->contents_changed();
    });
    dialog->show();
}

} // namespace qvl::ui
