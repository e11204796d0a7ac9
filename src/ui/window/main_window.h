#pragma once
// QVLMainWindow: the one main window. It owns the settings store, the local file
// component, the top-level Qt window, the two panels, the status text and the open
// remote connections, and wires menus, toolbar, status line and jobs to the active
// panel. Each panel is one qvl::ui::Panel; the named left/right members and operations
// are forwards to them.

#include "jobs/file_manager.h"
#include "core/config/qvl_config.h"
#include "core/connection/remote_connection.h"
#include "ui/widgets/observable_text.h"
#include "ui/panel/panel.h"
#include "ui/widgets/user_prompts.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PanelFrame;
class PasswordStore;
class RemoteBrowser;
class QMainWindow;
class QMenu;
class QStyle;
class QTreeView;
class QWidget;

class QVLMainWindow {
    // The panels come first: the path values below are theirs.
    std::unique_ptr<qvl::ui::Panel> left_panel_;
    std::unique_ptr<qvl::ui::Panel> right_panel_;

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

    qvl::ui::Panel& left() const { return *left_panel_; }
    qvl::ui::Panel& right() const { return *right_panel_; }
    // The panel the commands act on: the one that last had the focus or a click.
    qvl::ui::Panel& active_panel() const { return *active_panel_; }
    qvl::ui::Panel& other_panel() const;
    void activate(qvl::ui::Panel& panel);

    // The folder whose rows a panel shows: the path of its last listing.
    const std::string& listed_path(const QTreeView* tree) const;
    PanelFrame* panel_of(const QTreeView* tree) const;
    QTreeView* active_tree() const;

    std::unique_ptr<QVLConfig> config;
    std::unique_ptr<FileManager> file_manager;
    QPointer<QMainWindow> root;
    QStyle* style = nullptr;
    ObservableText& left_path;
    ObservableText& right_path;
    // Open connections by name. Each owns its RemoteConnection on a worker thread of
    // its own, so the window never waits on a server; it stops and joins the thread
    // when it goes.
    std::map<std::string, std::unique_ptr<RemoteBrowser>> remote_connections;
    std::unique_ptr<PasswordStore> password_store;
    QTreeView* left_tree = nullptr;
    QTreeView* right_tree = nullptr;
    QWidget* status_bar = nullptr;
    ObservableText status_text;

private:
    qvl::ui::PanelHost panel_host();
    qvl::ui::Panel& panel_of_tree(const QTreeView* tree) const;
    void apply_window_size();
    void fill_remote_menu();
    bool remote_support_or_report();
    bool local_or_report(const QString& command);
    void transfer_selected(bool move);
    bool keep_connection_record(const ConnectionInfo& info);
    bool jobs_may_end();
    void wire_panel(qvl::ui::Panel& panel, const char* side);
    void run_panel_command(qvl::ui::Panel& panel, qvl::ui::PanelCommand command);
    void drop_into(qvl::ui::Panel& target, const qvl::ui::Panel* from, std::vector<std::string> sources,
                   std::string folder, bool move);
    void start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                        std::vector<std::string> sources, std::string folder, bool move);
    void update_selection_text();

public:
    // Lists both panels again with the current settings (hidden entries, auto refresh).
    void apply_listing_settings();
    // Shows or hides hidden entries: writes `show_hidden_files` and lists both panels.
    void toggle_hidden_files();
    // The right part of the status line: the active panel's selection and free space.
    ObservableText selection_text;

private:

    std::unique_ptr<UserPrompts> prompts_;
    QMenu* remote_menu_ = nullptr;
    bool remote_menu_for_support_ = false; // the entries it shows: with remote support or without
    qvl::ui::Panel* active_panel_ = nullptr;
    std::string right_remote_name_;       // key in remote_connections; empty when local
};
