// The Trash: Delete moving to it, Ctrl+Z, and File ▸ Show Trash.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "ui/trash/trash_commands.h"
#include "ui/trash/trash_window.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>

namespace qvl::ui {

TrashCommands& QVLMainWindow::trash_commands()
{
    if (!trash_commands_) {
        TrashCommands::Host host{command_host(), {}, {}};
        host.ask_first = [this] { return ask_before_trash(*config); };
        host.refresh_panels = [this] {
            refresh_left_panel();
            refresh_right_panel();
        };
        trash_commands_ = new TrashCommands(std::move(host), root);
    }
    return *trash_commands_;
}

void QVLMainWindow::move_to_trash(Panel& panel)
{
    if (panel.refuse_if_read_only(QStringLiteral("Move to Trash")))
        return;
    trash_commands().move_to_trash(panel);
}

void QVLMainWindow::undo_trash()
{
    if (!trash_commands().undo())
        status_text.set("Nothing to undo");
}

void QVLMainWindow::show_trash()
{
    if (auto* open = root->findChild<TrashWindow*>()) {
        open->reload();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new TrashWindow([this]() -> UserPrompts& { return *prompts_; },
                                   [this] {
                                       refresh_left_panel();
                                       refresh_right_panel();
                                   },
                                   root);
    window->show();
}

} // namespace qvl::ui
