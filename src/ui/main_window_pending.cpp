// Commands whose operations have not landed yet.
#include "ui/main_window.h"

// These handlers set the status text and nothing else: they read no selection, start no job and
// open no dialog, whatever is selected.
void QVLMainWindow::copy_selected() { status_text.set("Not available yet"); }
void QVLMainWindow::move_selected() { status_text.set("Not available yet"); }
void QVLMainWindow::search_files() { status_text.set("Not available yet"); }
void QVLMainWindow::calculate_checksums() { status_text.set("Not available yet"); }
void QVLMainWindow::manage_connections() { status_text.set("Not available yet"); }
