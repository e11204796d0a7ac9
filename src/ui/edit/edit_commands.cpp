#include "ui/edit/edit_commands.h"

#include "core/platform/platform.h"
#include "ui/edit/editor_launch.h"
#include "ui/panel/file_list_model.h"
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
    return static_cast<std::size_t>(
        std::count_if(edits_.begin(), edits_.end(), [](const QPointer<RemoteEdit>& edit) { return !edit.isNull(); }));
}

void EditCommands::edit(Panel& panel)
{
    const std::optional<std::string> name = panel.current_name();
    if (!name)
        return;
    const PanelRow* row = panel.model()->find(*name);
    if (row && row->is_dir) {
        host_.set_status("Edit opens files: " + *name + " is a folder");
        return;
    }
    const ConnectionInfo* server = panel.source().server();
    if (!server) {
        const std::string path = platform::join_path(panel.listed_path(), *name);
        open_in_editor(path, host_.editor_command(), host_.prompts(), [this, name](const QString& why) {
            host_.prompts().error(host_.window(), QStringLiteral("Edit"),
                                  QStringLiteral("%1 cannot be edited: %2").arg(to_display(*name), why));
        });
        return;
    }
    const std::string remote_path =
        panel.listed_path().ends_with('/') ? panel.listed_path() + *name : panel.listed_path() + "/" + *name;
    std::erase_if(edits_, [](const QPointer<RemoteEdit>& edit) { return edit.isNull(); });
    auto* edit = new RemoteEdit(*server, remote_path, host_, this);
    connect(edit, &RemoteEdit::ended, edit, &QObject::deleteLater);
    edits_.emplace_back(edit);
}

} // namespace qvl::ui
