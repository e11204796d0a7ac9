#pragma once
// BookmarkCommands: Ctrl+D adds the panel's folder to the bookmarks (a server's folder
// with its saved connection), the "★" button and Ctrl+B list them under the panel's
// path row, and Edit Bookmarks renames, reorders and removes them. A server's bookmark
// opens in the panel that shows servers, connecting first.

#include "core/config/bookmark_store.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace qvl::ui {

class Panel;
class UserPrompts;

class BookmarkCommands : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<UserPrompts&()> prompts;
        std::function<QWidget*()> window;
        std::function<void(const std::string&)> set_status;
        std::function<Panel&()> server_panel; // the panel a server's bookmark opens in
        std::function<void(Panel&)> activate;
    };
    BookmarkCommands(Host host, std::filesystem::path file, QObject* parent = nullptr);

    void add_current(Panel& panel);
    // The list, as a menu under `panel`'s "★" button.
    void show_menu(Panel& panel);
    void fill_menu(QMenu& menu, Panel& panel);
    void edit();
    void open(Panel& panel, const config::Bookmark& bookmark);

    const config::BookmarkStore& store() const { return store_; }

private:
    Host host_;
    config::BookmarkStore store_;
};

} // namespace qvl::ui
