#pragma once
// WindowActions: the window's one table of actions. Each command is written once, with
// its label, toolbar symbol, keys, handler and enabled rule; the menu bar, the toolbar,
// a panel's right-click menu and the keys in a panel's list are all built from it.

#include <QKeyCombination>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace qvl::ui {

class Panel;
class PanelPair;
class RemoteSide;
class TransferCommands;

enum class ActionId {
    open,
    view_file,
    edit_file,
    rename,
    rename_many,
    copy,
    pack,
    move,
    delete_entries,
    move_to_trash,
    show_trash,
    undo_trash,
    new_folder,
    checksums,
    copy_path,
    refresh,
    show_hidden,
    go_up,
    go_home,
    switch_panel,
    search,
    new_ftp,
    new_sftp,
    new_ftps,
    manage_connections,
    show_transfers,
    compare_folders,
    synchronize_folders,
    preferences,
    documentation,
    about,
    exit,
    properties,
    new_tab,
    close_tab,
    next_tab,
    previous_tab,
    quick_filter,
    add_bookmark,
    show_bookmarks,
    edit_bookmarks,
};

// What the enabled rules ask of a panel, read once for a whole menu: the selection
// of a big folder is not cheap to gather.
struct PanelState {
    bool any_selected = false;
    bool has_current = false; // a selected row, or the cursor's row
    bool on_server = false;
};

struct WindowAction {
    ActionId id;
    QString label{};         // in the menus, and on the toolbar unless `toolbar_label` is set
    QString context_label{}; // in the right-click menu, where it differs from `label`
    QString symbol{};        // before the label on the toolbar
    QString toolbar_label{};
    std::vector<QKeyCombination> keys{}; // in a panel's list
    // Acts on the panel it was asked of: the menu bar and the toolbar ask the active one.
    std::function<void(Panel&)> run{};
    // In the right-click menu, where an entry that cannot apply is disabled; the menu
    // bar and the toolbar keep every entry enabled.
    std::function<bool(const PanelState&)> enabled{};
    // A checkable entry (of the right-click menu, or of the menu bar), and its state.
    std::function<bool()> checked{};
};

// What the window itself does for the Exit, Transfers, Preferences and Help entries.
struct WindowCommands {
    std::function<void()> quit;
    // Shows the Transfers pane, or hides it; and whether it is shown.
    std::function<void()> toggle_transfers;
    std::function<bool()> transfers_shown;
    std::function<void()> show_preferences;
    std::function<void()> open_documentation;
    std::function<void()> show_about;
    // Tools ▸ Compare Folders and Synchronize Folders, on the two panels' folders.
    std::function<void()> compare_folders;
    std::function<void()> synchronize_folders;
    // F3: the panel's current file in the viewer.
    std::function<void(Panel&)> view_file;
    // F4: the panel's current file in the editor.
    std::function<void(Panel&)> edit_file;
    // Delete and F8 in a local panel; File ▸ Show Trash; Ctrl+Z after a move to the Trash.
    std::function<void(Panel&)> move_to_trash;
    std::function<void()> show_trash;
    std::function<void()> undo_trash;
    // File ▸ Rename Many: the panel's selection renamed by a mask, in a dialog.
    std::function<void(Panel&)> rename_many;
    // File ▸ Properties of the panel's selection, or of its current row.
    std::function<void(Panel&)> show_properties;
    // Ctrl+D: the panel's folder added to the bookmarks; Ctrl+B: the bookmarks' list
    // under the panel's ★ button; Edit Bookmarks.
    std::function<void(Panel&)> add_bookmark;
    std::function<void(Panel&)> show_bookmarks;
    std::function<void()> edit_bookmarks;
};

class WindowActions {
public:
    WindowActions(PanelPair& panels, TransferCommands& transfers, RemoteSide& remote, WindowCommands window);

    const WindowAction& action(ActionId id) const;
    // Runs `id` on the active panel, as its menu entry or toolbar button does.
    void run(ActionId id) const;

    // The cascades File, Remote, Tools and Help.
    QMenuBar* build_menu_bar(QWidget* window);
    // Up, Refresh and Home; the file commands; then, against the right edge, Connect and Search.
    QWidget* build_toolbar(QWidget* parent) const;
    void fill_context_menu(Panel& panel, QMenu& menu) const;
    // Runs the command of `key` pressed in `panel`'s list; false when no command has it.
    bool run_key(Panel& panel, QKeyCombination key) const;
    // The Remote menu shows the entries for REMOTE_SUPPORT once it is decided.
    void update_remote_menu();
    // The menu bar's checkable entries show their state now (also done as a menu opens).
    void update_checked_entries();

private:
    // `entries` in order, nullopt for a separator.
    void add_entries(QMenu* menu, std::initializer_list<std::optional<ActionId>> entries);
    void fill_remote_menu();

    PanelPair& panels_;
    std::vector<WindowAction> table_;
    QPointer<QMenu> remote_menu_;
    std::vector<std::pair<ActionId, QPointer<QAction>>> checkable_entries_; // in the menu bar
    bool remote_menu_for_support_ = false; // the entries it shows: with remote support or without
};

} // namespace qvl::ui
