// Remote connections: whether they are supported, the connection dialogs, saved
// connections, and the right panel on a remote folder (connecting, listing off the GUI
// thread, Cancel, Reconnect and Disconnect).
#include "ui/window/main_window.h"

#include "core/config/connection_store.h"
#include "ui/remote/connection_dialog.h"
#include "ui/remote/connection_check.h"
#include "ui/panel/panel_frame.h"
#include "ui/remote/manage_connections_dialog.h"
#include "ui/remote/password_store.h"
#include "ui/widgets/path_text.h"
#include "ui/remote/remote_browser.h"
#include "ui/remote/remote_folder_source.h"
#include "ui/remote/remote_support.h"

#include <QMainWindow>
#include <QPushButton>

// Settles whether remote connections are available and runs the life of the server shown in the
// right panel. remote_connections owns the browsers by connection name, and right_remote_name_
// says which one the panel uses, empty meaning none. open_remote() ends the previous connection,
// stores the new browser, and shows its folder once the session is open; failure leads to
// disconnect_remote(). Reconnecting is a fresh open_remote() with the old details and path.
void QVLMainWindow::settle_remote_support()
{
    qvl::ui::settle_remote_support();
    if (remote_menu_ && remote_menu_for_support_ != REMOTE_SUPPORT)
        fill_remote_menu();
}

// Settles first, so the test reads the final answer and not the one assumed during start-up.
// Callers go on only when it returns true.
bool QVLMainWindow::remote_support_or_report()
{
    settle_remote_support();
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
    // The dialog hands the details back through this callback and learns from the result whether
    // the record was saved.
    dialog->keep_record = [this](const ConnectionInfo& info) { return keep_connection_record(info); };
    dialog->show();
}

void QVLMainWindow::manage_connections()
{
    // The store is made anew from the file path each time, here and in keep_connection_record().
    auto* dialog = new ManageConnectionsDialog(ConnectionStore(config->connections_file), *password_store,
                                               *prompts_, root);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &ManageConnectionsDialog::connect_requested, root,
                     [this](const ConnectionInfo& info) { open_remote(info); });
    dialog->show();
}

// Returns false only when the record itself was not written. A password that could not be stored
// brings a warning, but the result is still true.
bool QVLMainWindow::keep_connection_record(const ConnectionInfo& info)
{
    ConnectionStore store(config->connections_file);
    const RememberResult result = remember_connection(info, store, *password_store);
    if (!result.record_saved) {
        prompts_->error(root, QStringLiteral("Error"),
                        QStringLiteral("The connection could not be saved in %1.")
                            .arg(QString::fromStdString(config->connections_file.string())));
        return false;
    }
    // A missing and an empty password are treated alike: there was nothing to store, so there is
    // no warning.
    if (result.password == PasswordStore::Status::unavailable && !info.password.value_or("").empty())
        warn_password_not_stored(*prompts_, root);
    return true;
}

RemoteBrowser* QVLMainWindow::right_remote() const
{
    const auto found = remote_connections.find(right_remote_name_);
    return found == remote_connections.end() ? nullptr : found->second.get();
}

void QVLMainWindow::open_remote(const ConnectionInfo& info, std::optional<std::string> start_path)
{
    if (!remote_support_or_report())
        return;
    // The right panel shows one server at a time, so the old one is closed before its name is
    // overwritten.
    if (!right_remote_name_.empty())
        disconnect_remote();
    const std::string name = connection_name(info);
    // The host key question may come after the window is gone; owner is then null and the answer
    // is false, without touching prompts_.
    QPointer<QMainWindow> owner = root;
    auto browser = std::make_unique<RemoteBrowser>(
        info, [this, owner](const std::string& host, const std::string& fingerprint) {
            return owner && qvl::ui::ask_host_key(*prompts_, owner, host, fingerprint);
        });
    // Taken before the move below, after which the map owns the browser and the unique_ptr here is
    // empty.
    RemoteBrowser* opening = browser.get();
    PanelFrame* frame = right_panel_->frame();
    QObject::connect(opening, &RemoteBrowser::busy_changed, frame, &PanelFrame::set_busy);
    remote_connections[name] = std::move(browser);
    // Set before open(), so that Disconnect or a failed attempt can find this connection.
    right_remote_name_ = name;
    // The panel shows the server once the session is open; until then the source is
    // not ready and the panel has no rows.
    right_panel_->show_server(std::make_unique<qvl::ui::RemoteFolderSource>(*opening, std::string()),
                              qvl::ui::to_display(name));
    // busy_changed reports only changes, so the current state is copied once by hand.
    frame->set_busy(opening->busy());
    status_text.set("Connecting to " + name + "...");
    opening->open([this, name, opening, start_path](const RemoteBrowser::ConnectResult& result) {
        if (!result.ok) {
            status_text.set("Connection to " + name + " failed: " + result.error);
            prompts_->warning(root, QStringLiteral("Connection Failed"),
                              QStringLiteral("Could not connect to %1:\n%2")
                                  .arg(qvl::ui::to_display(name), qvl::ui::to_display(result.error)));
            disconnect_remote();
            return;
        }
        right_panel_->show_server(std::make_unique<qvl::ui::RemoteFolderSource>(*opening, result.home),
                                  qvl::ui::to_display(name));
        // A reconnect passes the folder shown before, and that wins; without a start path the
        // server's home folder is used.
        const std::string path = start_path.value_or(result.home);
        right_path.set(path);
        right_panel_->refresh();
    });
}

void QVLMainWindow::cancel_remote()
{
    right_panel_->cancel();
}

void QVLMainWindow::reconnect_remote()
{
    RemoteBrowser* browser = right_remote();
    if (!browser)
        return;
    // Both values are copied first, because open_remote() disconnects and thereby destroys the
    // browser that info() belongs to.
    const ConnectionInfo info = browser->info();
    const std::string path = right_path.get();
    open_remote(info, path);
}

void QVLMainWindow::disconnect_remote()
{
    if (right_remote_name_.empty())
        return;
    // The lookup needs the name, so it comes before the name is cleared.
    const auto found = remote_connections.find(right_remote_name_);
    right_remote_name_.clear();
    // The panel lets go of the server before the browser is erased, since its source was built on
    // a reference to that browser.
    right_panel_->leave_server();
    if (found != remote_connections.end()) {
        found->second->disconnect();
        remote_connections.erase(found);
    }
}
