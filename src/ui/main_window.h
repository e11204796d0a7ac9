#pragma once
// QVLMainWindow: the one main window. It owns the settings store, the local file
// component, the top-level Qt window with every widget, the two panel paths, the status
// text and the open remote connections; its methods are the event handlers.

#include "core/file_manager.h"
#include "core/qvl_config.h"
#include "core/remote_connection.h"
#include "ui/observable_text.h"
#include "ui/user_prompts.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FilePanel;
class PasswordStore;
class RemoteBrowser;
class QMainWindow;
class QStyle;
class QTreeView;
class QWidget;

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

    void new_folder();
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
    void reconnect_remote();
    void cancel_remote();
    // The connection the right panel shows; nullptr while it shows a local folder.
    RemoteBrowser* right_remote() const;

    // Replaces the seam for message boxes, prompts, the folder chooser and the opener.
    void set_prompts(std::unique_ptr<UserPrompts> prompts);
    UserPrompts& prompts() { return *prompts_; }

    // The folder whose rows a panel shows: the path of its last listing.
    const std::string& listed_path(const QTreeView* tree) const;
    FilePanel* panel_of(const QTreeView* tree) const;
    // The panel the user last worked in (the left one until the right one had focus).
    QTreeView* active_tree() const { return active_tree_; }
    // The same, but the left panel while the one last worked in shows a server.
    QTreeView* local_active_tree() const;

    std::unique_ptr<QVLConfig> config;
    std::unique_ptr<FileManager> file_manager;
    QPointer<QMainWindow> root;
    QStyle* style = nullptr;
    ObservableText left_path;
    ObservableText right_path;
    // Open connections by name. Each owns its RemoteConnection on a worker thread of
    // its own, so the window never waits on a server.
    std::map<std::string, std::unique_ptr<RemoteBrowser>> remote_connections;
    std::unique_ptr<PasswordStore> password_store;
    QTreeView* left_tree = nullptr;
    QTreeView* right_tree = nullptr;
    QWidget* status_bar = nullptr;
    ObservableText status_text;

private:
    void apply_window_size();
    bool remote_support_or_report();
    void browse_folder(ObservableText& path_var, const std::function<void()>& refresh_func);
    void transfer_selected(bool move);
    std::vector<std::string> selected_paths(const QTreeView* tree) const;
    void select_row(QTreeView* tree, const std::string& name);
    void list_remote(const std::string& path);
    void enter_remote_mode(const std::string& name);
    void leave_remote_mode();
    bool keep_connection_record(const ConnectionInfo& info);

    std::unique_ptr<UserPrompts> prompts_;
    FilePanel* left_panel_ = nullptr;
    FilePanel* right_panel_ = nullptr;
    QTreeView* active_tree_ = nullptr;
    std::string left_listed_path_;
    std::string right_listed_path_;
    std::string right_remote_name_;       // key in remote_connections; empty when local
    std::string right_local_path_;        // the local folder to return to on Disconnect
};
