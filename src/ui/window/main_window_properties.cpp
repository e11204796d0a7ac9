// File ▸ Properties (Alt+Enter) on the active panel's selection.
#include "ui/window/main_window.h"

#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"
#include "ui/properties/properties_dialog.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>
#include <QPointer>

namespace qvl::ui {

// Collects what the panel already knows about its selection into a PropertiesTarget and opens a
// dialog on it. Names, paths and model rows are copied, as are the server details if there is one,
// so the dialog does not depend on a later selection. When the dialog reports a change, the panel
// is refreshed.
void QVLMainWindow::show_properties(Panel& panel)
{
    const std::vector<std::string> names = panel.selected_names();
    const std::vector<std::string> paths = panel.selected_paths();
    // Names and paths are paired by index below, so lists of different length are refused along
    // with an empty selection.
    if (names.empty() || paths.size() != names.size())
        return;
    PropertiesTarget target;
    const std::string& folder = panel.listed_path();
    target.location = panel.source().location_text(folder);
    if (const ConnectionInfo* server = panel.source().server())
        target.server = *server;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        PropertiesEntry entry;
        entry.name = name;
        entry.path = paths[index];
        // A name without a row still gets an entry, with only its name and path filled in.
        if (const PanelRow* row = panel.model()->find(name)) {
            entry.is_dir = row->is_dir;
            entry.size = row->size;
            if (row->modified.known())
                entry.modified = row->modified.to_local();
            entry.permissions = std::string(row->permissions.view());
        }
        target.entries.push_back(std::move(entry));
    }
    target.prompts = [this]() -> UserPrompts& { return *prompts_; };
    // The dialog stays open after this method returns, so the panel is held by a QPointer that
    // turns null if it is destroyed.
    QPointer<Panel> relist(&panel);
    target.changed = [relist] {
        if (relist)
            relist->refresh();
    };
    auto* dialog = new PropertiesDialog(std::move(target), root);
    dialog->show();
}

} // namespace qvl::ui
