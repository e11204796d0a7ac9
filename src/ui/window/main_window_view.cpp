// F3: the viewer on the active panel's current file.
#include "ui/window/main_window.h"

#include "core/platform/platform.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"
#include "ui/viewer/remote_file_fetch.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>

namespace qvl::ui {

void QVLMainWindow::view_file(Panel& panel)
{
    const std::optional<std::string> name = panel.current_name();
    if (!name)
        return;
    const PanelRow* row = panel.model()->find(*name);
    if (row && row->is_dir) {
        status_text.set("View shows files: " + *name + " is a folder");
        return;
    }
    const ConnectionInfo* server = panel.source().server();
    if (!server) {
        auto* viewer = new ViewerWindow(platform::join_path(panel.listed_path(), *name), to_display(*name), root);
        viewer->show();
        return;
    }
    const std::string remote_path =
        panel.listed_path().ends_with('/') ? panel.listed_path() + *name : panel.listed_path() + "/" + *name;
    auto* fetch = new RemoteFileFetch(*server, remote_path, "view", [this](const std::string& text) { status_text.set(text); },
                                      root);
    status_text.set("Downloading " + *name + " to view it...");
    QObject::connect(fetch, &RemoteFileFetch::fetched, root, [this, fetch, name = *name](const QString& error) {
        if (!error.isEmpty()) {
            status_text.set("Could not view " + name);
            prompts_->error(root, QStringLiteral("View"),
                            QStringLiteral("%1 could not be downloaded: %2").arg(to_display(name), error));
            fetch->deleteLater();
            return;
        }
        status_text.set("Viewing " + name);
        auto* viewer = new ViewerWindow(fetch->local_path(), to_display(name), root);
        // The downloaded copy goes with its window.
        fetch->setParent(viewer);
        viewer->show();
    });
}

} // namespace qvl::ui
