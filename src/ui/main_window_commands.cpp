// The file commands of the main window: each acts on the active panel.
#include "ui/main_window.h"

void QVLMainWindow::new_folder() { active_panel_->new_folder(); }
void QVLMainWindow::delete_selected() { active_panel_->delete_selected(); }
void QVLMainWindow::rename_selected() { active_panel_->rename_selected(); }
