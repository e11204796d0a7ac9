/*
 * Sends the panel's current file to the editor, directly if it is local or through a RemoteEdit if
 * it is on a server. Each RemoteEdit deletes itself when it ends, and edits_ only observes them
 * through pointers that then become null.
 */
#include "ui/edit/edit_commands.h"

#include "ui/edit/editor_launch.h"
#include "ui/panel/panel.h"
#include "ui/viewer/remote_file_fetch.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <algorithm>

namespace qvl::ui {

EditCommands::EditCommands(RemoteEdit::Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    remove_stale_cache_folders("edit");
    remove_stale_cache_folders("view");
}

std::size_t EditCommands::watched() const
{
    // Ended edits stay in the list as null pointers until the next server edit, so the list's size
    // would be too high.
    return static_cast<std::size_t>(
        std::count_if(edits_.begin(), edits_.end(), [](const QPointer<RemoteEdit>& edit) { return !edit.isNull(); }));
}

void EditCommands::edit(Panel& panel)
{
    const std::optional<Panel::CurrentEntry> entry = panel.current_entry();
    if (!entry)
        return;
    if (entry->is_dir) {
        host_.set_status("Edit opens files: " + entry->name + " is a folder");
        return;
    }
    const ConnectionInfo* server = panel.source().server();
    if (!server) {
        // The name is copied, so the message doesn't depend on the entry, which is local to this
        // call.
        const auto failed = [this, name = entry->name](const QString& why) {
            host_.prompts().error(host_.window(), QStringLiteral("Edit"),
                                  QStringLiteral("%1 cannot be edited: %2").arg(to_display(name), why));
        };
        open_in_editor(entry->path, host_.editor_command(), host_.prompts(), failed);
        return;
    }
    std::erase_if(edits_, [](const QPointer<RemoteEdit>& edit) { return edit.isNull(); });
    auto* edit = new RemoteEdit(*server, entry->path, host_, this);
    // deleteLater lets the signal finish before the object goes; those that never end are deleted
    // with their parent, this object.
    connect(edit, &RemoteEdit::ended, edit, &QObject::deleteLater);
    edits_.emplace_back(edit);
}

} // namespace qvl::ui
