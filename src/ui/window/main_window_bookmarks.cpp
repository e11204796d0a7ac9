// Bookmarks: Ctrl+D, Ctrl+B and each panel's "★", and Edit Bookmarks.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "ui/bookmarks/bookmark_commands.h"
#include "ui/window/panel_pair.h"

#include <QMainWindow>

namespace qvl::ui {

BookmarkCommands& QVLMainWindow::bookmark_commands()
{
    if (!bookmark_commands_) {
        const CommandHost host = command_host();
        BookmarkCommands::Host bookmarks_host{host.prompts, host.window, host.set_status,
                                              [this]() -> Panel& { return right(); },
                                              [this](Panel& panel) { panels_->activate(panel); }};
        bookmark_commands_ = new BookmarkCommands(std::move(bookmarks_host), config->config_dir / "bookmarks.json", root);
    }
    return *bookmark_commands_;
}

} // namespace qvl::ui
