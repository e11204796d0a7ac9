#pragma once
// QVLMainWindow: the one main window. It owns the settings store, the local file
// component and the top-level Qt window, and puts the window's parts together: the two
// panels (PanelPair), the remote side of the right panel (RemoteSide), the jobs on the
// active panel (TransferCommands), the transfer queue with its Transfers pane
// (TransferQueueHost, main_window_transfers.cpp) and the table of actions that the
// menus, the toolbar, the right-click menu and the keys are built from (WindowActions).
// The named operations below are forwards to those parts.

#include "core/config/qvl_config.h"
#include "core/connection/remote_connection.h"
#include "jobs/file_manager.h"
#include "ui/panel/panel.h"
#include "ui/widgets/command_host.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/user_prompts.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QDockWidget;
class QMainWindow;
class QStyle;
class QTreeView;
class QWidget;

namespace qvl::ui {

class PanelFrame;
class PanelPair;
class QueueWorkerFactory;
class RemoteBrowser;
class RemoteSide;
class TransferCommands;
class TransferQueueHost;
class FolderCompare;
class SyncDialog;
class EditCommands;
class TrashCommands;
class BookmarkCommands;
class WindowActions;

class QVLMainWindow {
public:
    static constexpr const char* version = "1.0.0";

    QVLMainWindow();
    ~QVLMainWindow();
    QVLMainWindow(const QVLMainWindow&) = delete;
    QVLMainWindow& operator=(const QVLMainWindow&) = delete;

    void create_menu();
    void create_toolbar();
    void create_main_panels();
    void create_status_bar();

    void refresh_left_panel();
    void refresh_right_panel();
    void refresh_panel(QTreeView* tree, const std::string& path);

    void on_left_double_click();
    void on_right_double_click();
    void handle_double_click(QTreeView* tree, ObservableText& path_var, const std::function<void()>& refresh_func);

    void go_up_left();
    void go_home_left();
    void browse_left_folder();
    void browse_right_folder();

    // The toolbar's Up, Refresh and Home, and the file commands, act on the active panel.
    void go_up();
    void refresh_active_panel();
    void go_home();
    void new_folder();
    void rename_selected();
    void copy_selected();
    void move_selected();
    void delete_selected();
    void search_files();
    void calculate_checksums();

    void new_ftp_connection();
    void new_sftp_connection();
    // FTP with TLS required for the login and every transfer.
    void new_ftps_connection();
    void show_connection_dialog(const std::string& connection_type);
    void manage_connections();
    // Decides REMOTE_SUPPORT now if start-up left it pending (ui/remote_support.h) and
    // makes the Remote menu show the answer.
    void settle_remote_support();

    // The transfer queue and its pane. Start-up leaves them until the first frame is on
    // the screen; the first call makes them. When the queue file held unfinished items,
    // the pane shows them (paused) and the status line says how many.
    void start_transfer_queue();
    TransferQueueHost* transfer_queue_host();
    // The bottom pane "Transfers"; nullptr until the queue is started.
    QDockWidget* transfers_dock() const;
    bool transfers_shown() const;
    void show_transfers(bool shown);
    void toggle_transfers();

    // Tools ▸ Compare Folders: marks both panels' rows; Synchronize Folders: its dialog
    // on the two panels' folders (the one open is raised).
    void compare_folders();
    void synchronize_folders();
    FolderCompare* folder_compare() const;
    SyncDialog* sync_dialog() const;

    // F3: the current row's file in a viewer window of its own; a server's file is
    // downloaded into a private folder first.
    void view_file(Panel& panel);
    // F4: the current row's file in the editor; a server's file is watched and each save
    // uploaded back.
    void edit_file(Panel& panel);
    EditCommands& edit_commands();
    // Delete and F8 in a local panel: the selection to the Trash (a server's panel
    // deletes as before); Ctrl+Z: the last batch back; File ▸ Show Trash.
    void move_to_trash(Panel& panel);
    void undo_trash();
    void show_trash();
    TrashCommands& trash_commands();
    // File ▸ Rename Many (Ctrl+M): the panel's selection, or its current row, in the
    // Rename Many dialog; the panel lists the folder again after each run.
    void rename_many(Panel& panel);
    // File ▸ Properties (Alt+Enter): the panel's selection, or its current row.
    void show_properties(Panel& panel);
    // Panel ▸ Add Bookmark (Ctrl+D), Bookmarks (Ctrl+B, and each panel's "★"), Edit Bookmarks.
    BookmarkCommands& bookmark_commands();

    void show_preferences();
    void open_documentation();
    void show_about();
    static QString about_text();

    void on_closing();
    int run();

    // The right panel and a remote folder: open a connection and show its home folder
    // (or `start_path`), list the remote folder in the path field, and go back.
    void open_remote(const ConnectionInfo& info, std::optional<std::string> start_path = std::nullopt);
    void disconnect_remote();

    // Replaces the seam for message boxes, prompts, the folder chooser and the opener.
    void set_prompts(std::unique_ptr<UserPrompts> prompts);
    UserPrompts& prompts() { return *prompts_; }

    Panel& left() const;
    Panel& right() const;
    // The panel the commands act on: the one that last had the focus or a click.
    Panel& active_panel() const;
    void activate(Panel& panel);

    // The folder whose rows a panel shows: the path of its last listing.
    const std::string& listed_path(const QTreeView* tree) const;
    PanelFrame* panel_of(const QTreeView* tree) const;
    QTreeView* active_tree() const;

    // Lists both panels again with the current settings (hidden entries, auto refresh).
    void apply_listing_settings();
    // Shows or hides hidden entries: writes `show_hidden_files` and lists both panels.
    void toggle_hidden_files();

    // Declared before the parts, which use them.
    std::unique_ptr<QVLConfig> config;
    std::unique_ptr<FileManager> file_manager;
    QPointer<QMainWindow> root;
    QStyle* style = nullptr;

private:
    std::unique_ptr<UserPrompts> prompts_;
    std::unique_ptr<PanelPair> panels_;

public:
    ObservableText& left_path;
    ObservableText& right_path;

private:
    std::unique_ptr<RemoteSide> remote_;

public:
    // Open connections by name (the remote side's).
    std::map<std::string, std::unique_ptr<RemoteBrowser>>& remote_connections;
    QTreeView* left_tree = nullptr;
    QTreeView* right_tree = nullptr;
    QWidget* status_bar = nullptr;
    ObservableText status_text;
    // The right part of the status line: the active panel's selection and free space.
    ObservableText selection_text;

private:
    PanelHost panel_host();
    // The status line, prompts and parent that the window's command parts use.
    CommandHost command_host();
    void apply_window_size();
    bool jobs_may_end();
    // Asks before quitting while server files are still watched for saves.
    bool edits_may_end();
    enum class TransfersOnQuit { none, keep, cancel };
    // Asks what becomes of the transfers queued or running; nothing when the user stays.
    std::optional<TransfersOnQuit> ask_transfers_on_quit();
    void end_transfers(TransfersOnQuit choice);
    void close_transfer_queue();
    // Lists again the remote panels whose folders the queue changed.
    void refresh_transferred_folders();

    std::unique_ptr<TransferCommands> transfers_;
    std::unique_ptr<WindowActions> actions_;
    // The queue's connections ask through the window: made before the host, gone after it.
    std::unique_ptr<QueueWorkerFactory> queue_workers_;
    std::unique_ptr<TransferQueueHost> queue_host_;
    QPointer<QDockWidget> transfers_dock_;
    QPointer<FolderCompare> folder_compare_;
    QPointer<SyncDialog> sync_dialog_;
    QPointer<EditCommands> edit_commands_;
    QPointer<TrashCommands> trash_commands_;
    QPointer<BookmarkCommands> bookmark_commands_;
    QTimer refresh_after_transfers_;
    std::set<std::pair<std::string, std::string>> folders_changed_by_transfers_; // connection, folder
};

} // namespace qvl::ui
