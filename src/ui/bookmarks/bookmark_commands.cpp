/*
 * Connects the bookmark store with the panels: it adds a panel's folder, offers the stored
 * bookmarks as a menu, has them edited in a dialog and opens the one chosen. The store is loaded
 * anew for each menu and each edit, so no list is cached here. An empty connection marks a local
 * folder throughout, and decides both how a bookmark is shown and how it is opened. Boxes, status
 * texts and the choice of the server panel go through the host's functions.
 */
#include "ui/bookmarks/bookmark_commands.h"

#include "core/platform/platform.h"
#include "ui/bookmarks/edit_bookmarks_dialog.h"
#include "ui/panel/panel.h"
#include "ui/panel/panel_frame.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QMenu>
#include <QPushButton>

namespace qvl::ui {

BookmarkCommands::BookmarkCommands(Host host, std::filesystem::path file, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , store_(std::move(file))
{
}

void BookmarkCommands::add_current(Panel& panel)
{
    // The folder actually listed is preferred; the panel's path value serves only when there is
    // none.
    const std::string folder = panel.listed_path().empty() ? panel.path.get() : panel.listed_path();
    const std::string connection = panel.server_name();
    config::Bookmark bookmark{config::bookmark_name(folder, connection), folder, connection};
    // Success and a duplicate are told in the status line; only a failed save interrupts with a
    // box.
    switch (store_.add(bookmark)) {
    case config::BookmarkStore::AddResult::added:
        host_.set_status("Added the bookmark " + bookmark.name);
        break;
    case config::BookmarkStore::AddResult::already_there:
        host_.set_status("The folder " + folder + " is bookmarked already");
        break;
    case config::BookmarkStore::AddResult::failed:
        host_.prompts().error(host_.window(), QStringLiteral("Bookmarks"),
                              QStringLiteral("The bookmark could not be saved in %1.")
                                  .arg(to_display(store_.file().string())));
        break;
    }
}

void BookmarkCommands::fill_menu(QMenu& menu, Panel& panel)
{
    const std::vector<config::Bookmark> bookmarks = store_.load();
    // The menu's actions run later, when the panel may be gone; the pointer then is null and the
    // action does nothing.
    QPointer<Panel> target(&panel);
    for (const config::Bookmark& bookmark : bookmarks) {
        QAction* entry = menu.addAction(to_display(bookmark.name));
        entry->setToolTip(bookmark.connection.empty()
                              ? to_display(bookmark.path)
                              : to_display(bookmark.connection) + QStringLiteral(":") + to_display(bookmark.path));
        // The bookmark is captured by value, because the loaded list ends with this call, long
        // before an entry is chosen.
        connect(entry, &QAction::triggered, this, [this, target, bookmark] {
            if (target)
                open(*target, bookmark);
        });
    }
    // A disabled entry stands in for an empty list, so the menu still says why nothing is above
    // the separator.
    if (bookmarks.empty())
        menu.addAction(QStringLiteral("No bookmarks"))->setEnabled(false);
    // Qt menus don't show the tooltips of their actions unless told to, and here they carry the
    // full path.
    menu.setToolTipsVisible(true);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Add Current Folder")), &QAction::triggered, this, [this, target] {
        if (target)
            add_current(*target);
    });
    connect(menu.addAction(QStringLiteral("Edit Bookmarks...")), &QAction::triggered, this, [this] { edit(); });
}

void BookmarkCommands::show_menu(Panel& panel)
{
    // popup() returns at once, so the menu has to live on the heap; it deletes itself when closed.
    auto* menu = new QMenu(panel.frame());
    menu->setObjectName(QStringLiteral("bookmarks_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill_menu(*menu, panel);
    QPushButton* button = panel.frame()->bookmarks_button();
    // The point (0, height) is the button's lower left corner, so the menu opens directly below
    // it.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void BookmarkCommands::edit()
{
    // The dialog works on its own copy of the list; the store is written only after OK, so Cancel
    // leaves the file as it was.
    EditBookmarksDialog dialog(store_.load(), host_.window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!store_.save(dialog.bookmarks()))
        host_.prompts().error(host_.window(), QStringLiteral("Bookmarks"),
                              QStringLiteral("The bookmarks could not be saved in %1.")
                                  .arg(to_display(store_.file().string())));
}

void BookmarkCommands::open(Panel& panel, const config::Bookmark& bookmark)
{
    if (bookmark.connection.empty()) {
        qvl::platform::FileStatus status;
        // status() returns a true value on failure, so this catches a path that cannot be examined
        // as well as one that is no longer a folder. The panel stays where it is in both cases.
        if (qvl::platform::status(bookmark.path, status) || status.type != qvl::platform::FileType::directory) {
            host_.prompts().error(host_.window(), QStringLiteral("Bookmarks"),
                                  QStringLiteral("The folder %1 of the bookmark %2 is gone.")
                                      .arg(to_display(bookmark.path), to_display(bookmark.name)));
            return;
        }
        panel.open_location({}, bookmark.path);
        return;
    }
    // A server's folder opens in the panel that shows servers.
    Panel& target = panel.server_name() == bookmark.connection ? panel : host_.server_panel();
    // The target may be another panel than the one whose menu was used, so it is made the active
    // one before it opens the folder.
    host_.activate(target);
    // A false result is reported as a connection that is no longer saved, naming both it and the
    // bookmark.
    if (!target.open_location(bookmark.connection, bookmark.path))
        host_.prompts().error(host_.window(), QStringLiteral("Bookmarks"),
                              QStringLiteral("The connection %1 of the bookmark %2 is not saved any more.")
                                  .arg(to_display(bookmark.connection), to_display(bookmark.name)));
}

} // namespace qvl::ui
