// The window's named operations: each a forward to the part that does the work.
#include "ui/window/main_window.h"

#include "ui/remote/remote_side.h"
#include "ui/window/panel_pair.h"
#include "ui/window/transfer_commands.h"

namespace qvl::ui {

// Forwards each named window command to one of three helpers: panels_ for the two file panels,
// transfers_ for copy, move, search and checksums, and remote_ for server connections. Menu
// entries, buttons and other callers can therefore use plain window methods without knowing which
// helper does the work. The helpers are dereferenced without a check, so they must exist before
// any of these methods is called. Commands without a side in their name go to the active panel or
// to a helper.
Panel& QVLMainWindow::left() const { return panels_->left(); }
Panel& QVLMainWindow::right() const { return panels_->right(); }
Panel& QVLMainWindow::active_panel() const { return panels_->active(); }
void QVLMainWindow::activate(Panel& panel) { panels_->activate(panel); }
// A tree view is the key by which callers name a panel; of_tree() turns it into the panel, here
// and in the other methods that take a tree.
PanelFrame* QVLMainWindow::panel_of(const QTreeView* tree) const { return panels_->of_tree(tree).frame(); }
const std::string& QVLMainWindow::listed_path(const QTreeView* tree) const
{
    return panels_->of_tree(tree).listed_path();
}
QTreeView* QVLMainWindow::active_tree() const { return panels_->active().tree(); }
void QVLMainWindow::apply_listing_settings() { panels_->apply_listing_settings(); }
void QVLMainWindow::toggle_hidden_files() { panels_->toggle_hidden_files(); }

void QVLMainWindow::refresh_left_panel() { left().refresh(); }
void QVLMainWindow::refresh_right_panel() { right().refresh(); }
// Lists the path it is given, unlike the left and right refresh above, which pass none.
void QVLMainWindow::refresh_panel(QTreeView* tree, const std::string& path) { panels_->of_tree(tree).list(path); }
void QVLMainWindow::on_left_double_click() { left().open_selected(); }
void QVLMainWindow::on_right_double_click() { right().open_selected(); }
void QVLMainWindow::go_up_left() { left().go_up(); }
void QVLMainWindow::go_home_left() { left().go_home(); }
void QVLMainWindow::browse_left_folder() { left().browse(); }
void QVLMainWindow::browse_right_folder() { right().browse(); }

// The text and the callback are accepted but ignored; only the tree decides what happens.
void QVLMainWindow::handle_double_click(QTreeView* tree, ObservableText&, const std::function<void()>&)
{
    // The panel knows its own path value and refresh.
    panels_->of_tree(tree).open_selected();
}

// The active panel is looked up at the moment of each call, so the same menu entry follows the
// user from one side to the other.
void QVLMainWindow::go_up() { active_panel().go_up(); }
void QVLMainWindow::refresh_active_panel() { active_panel().refresh(); }
void QVLMainWindow::go_home() { active_panel().go_home(); }
void QVLMainWindow::new_folder() { active_panel().new_folder(); }
void QVLMainWindow::rename_selected() { active_panel().rename_selected(); }
void QVLMainWindow::delete_selected() { active_panel().delete_selected(); }

void QVLMainWindow::copy_selected() { transfers_->copy_selected(); }
void QVLMainWindow::move_selected() { transfers_->move_selected(); }
void QVLMainWindow::search_files() { transfers_->search_files(); }
void QVLMainWindow::calculate_checksums() { transfers_->calculate_checksums(); }

// The three commands differ only in the protocol string they pass on.
void QVLMainWindow::new_ftp_connection() { remote_->new_connection("ftp"); }
void QVLMainWindow::new_sftp_connection() { remote_->new_connection("sftp"); }
void QVLMainWindow::new_ftps_connection() { remote_->new_connection("ftps"); }
void QVLMainWindow::show_connection_dialog(const std::string& connection_type)
{
    remote_->show_connection_dialog(connection_type);
}
void QVLMainWindow::manage_connections() { remote_->manage_connections(); }

void QVLMainWindow::open_remote(const ConnectionInfo& info, std::optional<std::string> start_path)
{
    // start_path may be empty, and the decision where to begin is then left to remote_.
    remote_->open(info, std::move(start_path));
}
void QVLMainWindow::disconnect_remote() { remote_->disconnect(); }

} // namespace qvl::ui
