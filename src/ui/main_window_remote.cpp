// Saved connections: Manage Connections.
#include "ui/main_window.h"

void QVLMainWindow::manage_connections()
{
    status_text.set("Not available yet");
}
