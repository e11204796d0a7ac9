#pragma once
// Panel: one side of the window, used twice. It owns everything the side has: its path
// value, the folder it listed last, its frame with the path row and the list, and the
// folder source its rows come from (a local folder or a folder on a server). Its
// commands act on its own rows through that source and never ask which kind it is.

#include "core/platform/platform.h"
#include "ui/panel/panel_frame.h"
#include "ui/panel/folder_source.h"
#include "ui/panel/folder_watcher.h"
#include "ui/panel/panel_tab.h"
#include "jobs/tree_count_job.h"
#include "ui/widgets/observable_text.h"

#include <QKeyCombination>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QTimer;
class QTreeView;
class QWidget;
namespace qvl::ui {

class FileListModel;
class Panel;
class UserPrompts;

// What a panel needs from the window around it.
struct PanelHost {
    std::function<void(const std::string&)> set_status;
    std::function<UserPrompts&()> prompts;
    std::function<QWidget*()> window; // the parent of the panel's boxes and dialogs
    std::function<std::string()> status; // the status line's text now
    // The window's commands, from its one table of actions: the entries of the
    // right-click menu, and the command of a key in the list (false when none has it).
    std::function<void(Panel&, QMenu&)> fill_context_menu;
    std::function<bool(Panel&, QKeyCombination)> run_key;
    // Opens the saved connection `name` in `panel` at `path`, for a tab or a bookmark;
    // false when the panel cannot show servers or no connection has that name.
    std::function<bool(Panel&, const std::string& name, const std::string& path)> open_server;
};

class Panel : public QObject {
    Q_OBJECT
public:
    explicit Panel(PanelHost host);
    ~Panel() override;

    // Builds the frame, titled `title`, inside `parent`.
    PanelFrame* build(const QString& title, QWidget* parent);

    ObservableText path;

    PanelFrame* frame() const { return frame_; }
    QTreeView* tree() const;
    FileListModel* model() const;
    FolderSource& source() const { return *source_; }
    // The folder whose rows the panel shows; empty before the first listing.
    const std::string& listed_path() const { return listed_path_; }
    // What the commands act on: the marked rows, else the cursor's row; display order.
    std::vector<std::string> selected_names() const;
    // Their paths in the listed folder.
    std::vector<std::string> selected_paths() const;
    // The marked rows alone.
    std::vector<std::string> marked_names() const;
    // The cursor's row.
    std::optional<std::string> cursor_name() const;
    // The cursor's row, else the topmost marked one: what View, Edit and Rename act on.
    std::optional<std::string> current_name() const;
    // That row as an entry of the listed folder: what View and Edit act on.
    struct CurrentEntry {
        std::string name;
        std::string path;
        bool is_dir = false;
    };
    std::optional<CurrentEntry> current_entry() const;

    // Shows `source`'s folders from now on, under `title`. `session_controls` shows the
    // busy indicator, Reconnect and Disconnect of a connection.
    void set_source(std::unique_ptr<FolderSource> source, const QString& title, bool session_controls);

    // Shows a server's folders in place of the local folder until leave_server(),
    // which goes back to the local folder and lists it.
    void show_server(std::unique_ptr<FolderSource> source, const QString& title);
    void leave_server();
    // The local folder the panel shows, or returns to from a server: what the settings keep.
    std::string local_path() const;

    void refresh();                           // lists the path value
    void list(const std::string& folder);     // lists `folder`, path value unchanged
    // The same, then `then` once the rows are shown (not after a failure).
    void list_then(const std::string& folder, std::function<void()> then);
    void open_selected();                     // the double-click: the topmost selected row
    void open_current();                      // Enter: the current row
    void open_entry(const std::string& name);
    void go_up();
    void go_home();
    void browse();
    void new_folder();
    void delete_selected();
    void rename_selected();
    void cancel();
    // Puts the cursor on the row of `name`, marks unchanged.
    void select_name(const std::string& name);
    // Lists the folder again after `removed` went, with the cursor on the row that
    // followed them; then `then`.
    void relist_after_removal(const std::vector<std::string>& removed, std::function<void()> then = {});
    // Copies the selected entries' full paths to the clipboard, one a line, with no line
    // end after the last.
    void copy_paths();

    // The quick filter (Ctrl+I): shows its field under the list with the focus; the
    // rows narrow as the user types. Escape in the field clears and closes it, and so
    // does a change of folder.
    void show_filter();
    void close_filter();
    bool filtering() const;

    // Space: the sizes of the folder on the cursor's row and of the marked folders, as
    // a job, shown in their Size cells.
    void compute_folder_sizes();

    // Tabs: folders kept open in the panel, with a tab bar above the list once there
    // are two. A tab may hold a server's folder: going back to it opens its connection
    // again where it was closed meanwhile.
    void new_tab();                                  // on the panel's folder
    void open_in_new_tab(const std::string& name);   // a folder row, behind the current tab
    void close_tab();                                // never the last one
    void switch_tab(int step);                       // +1 the next, -1 the previous, round the end
    void activate_tab(int index);
    // Every tab, the current one as it is now, and which is current.
    std::vector<PanelTab> tabs() const;
    int current_tab() const { return current_tab_; }
    // The tabs kept from the last run; a local tab whose folder is gone opens the
    // nearest parent that exists, and the status line says so.
    void restore_tabs(std::vector<PanelTab> tabs, int current);
    // The saved connection the panel shows; empty for a local folder.
    std::string server_name() const;
    // Shows `folder` of the saved connection `server` (connecting first where needed),
    // or the local `folder` (the nearest parent that exists, where it is gone; the status
    // line says so), with the cursor on `cursor`. False when the connection cannot be
    // opened here.
    bool open_location(const std::string& server, const std::string& folder,
                       std::optional<std::string> cursor = std::nullopt);

    // The menu of a right-click, for the rows and the empty space alike, with the
    // entries the host fills in. The caller owns it.
    QMenu* context_menu();
    // "3 of 120 selected, 4.5 MB", and the free space where the source knows it.
    std::string selection_summary() const;
    // Relists by itself when its folder changes, where the source can tell.
    void set_auto_refresh(bool on);
    // How many listings the panel made since it was built (for tests and benchmarks).
    unsigned listings() const { return listings_; }

    bool is_active() const { return active_; }
    void set_active(bool active);

    // Runs on the delete job's worker after each entry removed; tests hold the job there.
    std::function<void(const std::string&)> removal_hook;

    // Archives as folders (ui/archive sets it): opens `file` as a folder where it is an
    // archive, and says whether it took the file.
    std::function<bool(Panel&, const std::string& file)> open_archive;
    // Shows `source`, the folders of the archive file at `location`, until the panel goes
    // up out of the archive: then the folder that holds it again, the cursor on it.
    void show_archive(std::unique_ptr<FolderSource> source, const std::string& location);
    // Inside an archive: a box says that it is read-only, and true.
    bool refuse_if_read_only(const QString& title);

    // True when a listing or another call of the source is on its way.
    bool busy() const { return pending_calls_ > 0; }
    // Shows or hides the busy indicator with Cancel of a server's folders: the server
    // is working on something else than a listing of this panel (such as connecting).
    void set_busy(bool busy);

Q_SIGNALS:
    // The user worked in the panel: it got the focus or a click.
    void activated();
    // The panel's folder changed on disk or on the server through a command of its own.
    void contents_changed();
    void reconnect_requested();
    // The "★" button was pressed: the bookmarks' list is wanted under it.
    void bookmarks_requested();
    void disconnect_requested();
    // The selection, the rows or the listed folder changed.
    void selection_changed();
    // The user sorted by a header.
    void sort_changed(int column, bool descending);
    // Entries dropped on the panel: `sources` go into `folder`; `move` with Shift.
    void dropped(std::vector<std::string> sources, std::string folder, bool move, const qvl::ui::Panel* from);

private:
    void show_listing(const std::string& folder, SourceListing listing);
    // Back from an archive to the source and folder it was entered from: quietly, or
    // listing that folder when `parent` lies outside the archive (going up).
    void close_archive();
    bool leave_archive_for(const std::string& parent);
    // Delete's question (with what the folders hold, where counted), then the removal.
    void confirm_delete(const std::vector<std::string>& names, const std::map<std::string, jobs::TreeCount>& counts);
    void enter(const std::string& folder);
    void report_error(const QString& title, const QString& text);
    void keep_view_while(const std::function<void()>& relist);
    void apply_filter(const std::string& text);
    // Tabs: the current tab as the panel shows it, a tab shown, and the tab bar's labels.
    PanelTab live_tab() const;
    void show_tab(const PanelTab& tab);
    void update_tab_bar();
    // A server's folders set aside while a local tab is current, and brought back.
    void park_server();
    void unpark_server();
    std::string parked_server_name() const;
    void watch_listed_folder();
    void update_drop_target();
    std::string joined(const std::string& name) const;

    PanelHost host_;
    std::unique_ptr<FolderSource> source_;
    QPointer<PanelFrame> frame_;
    std::string listed_path_;
    struct Saved {
        std::unique_ptr<FolderSource> source;
        std::string path;
        QString title;
    };
    std::optional<Saved> local_; // while a server is shown
    std::optional<Saved> parked_; // a server's, while a local tab is current
    std::vector<PanelTab> tabs_{PanelTab{}};
    int current_tab_ = 0;
    std::optional<Saved> archive_parent_; // while an archive is shown
    std::string archive_location_;
    int pending_calls_ = 0;
    unsigned listings_ = 0;
    bool auto_refresh_ = false;
    std::unique_ptr<FolderWatcher> watcher_;
    // The folder watcher_ watches, as it was when the watch began.
    std::string watched_path_;
    std::optional<qvl::platform::FileStatus> watched_folder_;
    QTimer* refresh_timer_ = nullptr;
    unsigned listing_generation_ = 0;
    bool active_ = false;
};

} // namespace qvl::ui
