// F4: Edit, of local files and of files on a server.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "ui/edit/edit_commands.h"
#include "ui/panel/panel.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>

namespace qvl::ui {

CommandHost QVLMainWindow::command_host()
{
    CommandHost host;
    host.set_status = [this](const std::string& text) { status_text.set(text); };
    host.prompts = [this]() -> UserPrompts& { return *prompts_; };
    host.window = [this]() -> QWidget* { return root; };
    return host;
}

EditCommands& QVLMainWindow::edit_commands()
{
    if (!edit_commands_) {
        RemoteEdit::Host host{command_host(), {}, {}};
        host.queue = [this] { return transfer_queue_host(); };
        host.editor_command = [this] { return editor_command(*config); };
        edit_commands_ = new EditCommands(std::move(host), root);
    }
    return *edit_commands_;
}

void QVLMainWindow::edit_file(Panel& panel)
{
    if (panel.refuse_if_read_only(QStringLiteral("Edit")))
        return;
    edit_commands().edit(panel);
}

bool QVLMainWindow::edits_may_end()
{
    const std::size_t watched = edit_commands_ ? edit_commands_->watched() : 0;
    if (watched == 0)
        return true;
    return prompts_->cautious_question(
        root, QStringLiteral("Quit"),
        QStringLiteral("%1 opened for editing on a server %2 still watched: saves made after quitting do not "
                       "go back to the server.\n\nQuit anyway?")
            .arg(watched == 1 ? QStringLiteral("A file") : QStringLiteral("%1 files").arg(watched),
                 watched == 1 ? QStringLiteral("is") : QStringLiteral("are")));
}

} // namespace qvl::ui
