// F3: the viewer on the active panel's current file.
#include "ui/window/main_window.h"

#include "ui/archive/archive_commands.h"
#include "ui/panel/panel.h"
#include "ui/viewer/remote_file_fetch.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>

namespace qvl::ui {

void QVLMainWindow::view_file(Panel& panel)
{
    const std::optional<Panel::CurrentEntry> entry = panel.current_entry();
    if (view_archive_member({[this]() -> UserPrompts& { return *prompts_; }, root.data(),
                             [this](const std::string& text) { status_text.set(text); }},
                            panel))
        return;
    if (!entry)
        return;
    if (entry->is_dir) {
        status_text.set("View shows files: " + entry->name + " is a folder");
        return;
    }
    const ConnectionInfo* server = panel.source().server();
    if (!server) {
        auto* viewer = new ViewerWindow(entry->path, to_display(entry->name), root);
        viewer->show();
        return;
    }
    auto* fetch = new RemoteFileFetch(
        *server, entry->path, "view", [this](const std::string& text) { status_text.set(text); }, root);
    status_text.set("Downloading " + entry->name + " to view it...");
    QObject::connect(fetch, &RemoteFileFetch::fetched, root, [this, fetch, name = entry->name](const QString& error) {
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
