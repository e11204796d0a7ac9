// Preferences and the two Help commands.
#include "ui/window/main_window.h"

#include "core/config/qvl_config.h"
#include "jobs/queue/transfer_queue.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/window/panel_pair.h"
#include "ui/window/preferences_dialog.h"
#include "ui/window/website.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QUrl>

namespace qvl::ui {

void QVLMainWindow::show_preferences()
{
    auto* dialog = new PreferencesDialog(*config, *prompts_, root);
    // Both panels and the transfer queue follow the new settings at once.
    QObject::connect(dialog, &PreferencesDialog::saved, root, [this] {
        apply_listing_settings();
        if (queue_host_)
            queue_host_->set_connections_per_server(queue::clamp_connections_per_server(transfer_connections(*config)));
    });
    dialog->show();
}

void QVLMainWindow::open_documentation()
{
    const QString address = QString::fromStdString(website::documentation_url());
    // Where no browser can be started, the address is given to copy instead.
    if (!QDesktopServices::openUrl(QUrl(address)))
        prompts_->warning(root, QStringLiteral("Documentation"),
                          QStringLiteral("No web browser could be opened for the documentation.\n\n"
                                         "You can read it at this address:\n%1")
                              .arg(address));
}

QString QVLMainWindow::about_text()
{
    return QStringLiteral("Quorvel v%1\n"
                          "\n"
                          "A cross-platform file manager with FTP/SFTP support\n"
                          "and cloud integration.\n"
                          "\n"
                          "Features:\n"
                          "\u2022 Cross-platform file management\n"
                          "\u2022 FTP/SFTP client integration\n"
                          "\u2022 Multiple connection support\n"
                          "\u2022 Cloud storage integration\n"
                          "\u2022 Advanced file operations\n"
                          "\u2022 Secure file transfers\n"
                          "\u2022 Intuitive user interface\n"
                          "\n"
                          "For support and documentation:\n"
                          "%2\n")
        .arg(QLatin1String(version), QString::fromStdString(website::support_url()));
}

void QVLMainWindow::show_about()
{
    prompts_->info(root, QStringLiteral("About QVL"), about_text());
}

} // namespace qvl::ui
