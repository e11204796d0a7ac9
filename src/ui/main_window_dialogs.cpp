// The commands that open the connection and preferences dialogs.
#include "ui/main_window.h"

#include "ui/connection_dialog.h"
#include "ui/preferences_dialog.h"

#include <QMainWindow>

// Reports the lack of remote support itself, so a caller only has to stop when this returns false.
bool QVLMainWindow::remote_support_or_report()
{
    if (!REMOTE_SUPPORT)
        prompts_->error(root, QStringLiteral("Not Available"),
                        QStringLiteral("Remote connection support not available.\nPlease install required dependencies."));
    return REMOTE_SUPPORT;
}

void QVLMainWindow::new_ftp_connection()
{
    if (remote_support_or_report())
        show_connection_dialog("ftp");
}

void QVLMainWindow::new_sftp_connection()
{
    if (remote_support_or_report())
        show_connection_dialog("sftp");
}

void QVLMainWindow::new_ftps_connection()
{
    if (remote_support_or_report())
        show_connection_dialog("ftps");
}

void QVLMainWindow::show_connection_dialog(const std::string& connection_type)
{
    auto* dialog = new ConnectionDialog(connection_type, *prompts_, root);
    // Set before show(), which returns at once: the dialog calls back later, after this method has
    // ended.
    dialog->keep_record = [this](const ConnectionInfo& info) { return keep_connection_record(info); };
    dialog->show();
}

void QVLMainWindow::show_preferences()
{
    auto* dialog = new PreferencesDialog(*config, *prompts_, root);
    // Both panels show the new settings at once.
    QObject::connect(dialog, &PreferencesDialog::saved, root, [this] { apply_listing_settings(); });
    dialog->show();
}
