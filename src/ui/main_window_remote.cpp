// The right panel on a remote folder: saved connections, connecting, listing off the
// GUI thread, Cancel, Reconnect and Disconnect.
#include "ui/main_window.h"

#include "core/connection_store.h"
#include "ui/connection_test.h"
#include "ui/file_list_model.h"
#include "ui/file_panel.h"
#include "ui/manage_connections_dialog.h"
#include "ui/password_store.h"
#include "ui/path_text.h"
#include "ui/remote_browser.h"

#include "core/name_order.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>

void QVLMainWindow::manage_connections()
{
    auto* dialog = new ManageConnectionsDialog(ConnectionStore(config->connections_file), *password_store,
                                               *prompts_, root);
    // show() returns at once, so the dialog lives on the heap and deletes itself on closing. With
    // root as the connection's context object, Qt drops the lambda, and the `this` it holds, once
    // the window is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &ManageConnectionsDialog::connect_requested, root,
                     [this](const ConnectionInfo& info) { open_remote(info); });
    dialog->show();
}

// False means that the record itself was not written. A password that could not be stored leads to
// a warning, and the result is still true, because the connection can be used without it.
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
    // A missing password and an empty one are treated alike: nothing was lost, so there is nothing
    // to warn about.
    if (result.password == PasswordStore::Status::unavailable && !info.password.value_or("").empty())
        warn_password_not_stored(*prompts_, root);
    return true;
}

// The map owns the browser, so the pointer holds until its entry is erased or replaced. Looking it
// up by name on each call gives callers nullptr after disconnect_remote().
RemoteBrowser* QVLMainWindow::right_remote() const
{
    const auto found = remote_connections.find(right_remote_name_);
    return found == remote_connections.end() ? nullptr : found->second.get();
}

void QVLMainWindow::open_remote(const ConnectionInfo& info, std::optional<std::string> start_path)
{
    if (!remote_support_or_report())
        return;
    // Closing the earlier connection first also restores the local folder, which
    // enter_remote_mode() then saves again.
    if (!right_remote_name_.empty())
        disconnect_remote();
    const std::string name = connection_name(info);
    // The host key question can come after the window is gone. QPointer then reads as null, and
    // the callback answers false, which leaves the key unaccepted, before it touches prompts_.
    QPointer<QMainWindow> owner = root;
    auto browser = std::make_unique<RemoteBrowser>(
        info, [this, owner](const std::string& host, const std::string& fingerprint) {
            return owner && qvl::ui::ask_host_key(*prompts_, owner, host, fingerprint);
        });
    RemoteBrowser* opening = browser.get();
    QObject::connect(opening, &RemoteBrowser::busy_changed, right_panel_, &FilePanel::set_busy);
    // The entry and the name are stored before open(), because cancel_remote() and the callback
    // below reach the browser through right_remote(). `opening` stays valid after the move, as
    // only the ownership changes hands.
    remote_connections[name] = std::move(browser);
    right_remote_name_ = name;
    enter_remote_mode(name);
    status_text.set("Connecting to " + name + "...");
    opening->open([this, name, start_path](const RemoteBrowser::ConnectResult& result) {
        if (!result.ok) {
            status_text.set("Connection to " + name + " failed: " + result.error);
            prompts_->warning(root, QStringLiteral("Connection Failed"),
                              QStringLiteral("Could not connect to %1:\n%2")
                                  .arg(qvl::ui::to_display(name), qvl::ui::to_display(result.error)));
            disconnect_remote();
            return;
        }
        // reconnect_remote() passes the path to return to; a connection from the dialog passes
        // none and starts in the home folder the server reported.
        const std::string path = start_path.value_or(result.home);
        right_path.set(path);
        list_remote(path);
    });
}

void QVLMainWindow::enter_remote_mode(const std::string& name)
{
    // Saved only while empty, so that entering remote mode twice cannot replace the local folder
    // with a remote one.
    if (right_local_path_.empty())
        right_local_path_ = right_listed_path_.empty() ? right_path.get() : right_listed_path_;
    right_panel_->setTitle(qvl::ui::to_display(name));
    right_panel_->show_remote_controls(true);
    right_panel_->offer_reconnect(false);
    right_panel_->browse_button()->setToolTip(QStringLiteral("Home folder on the server"));
    right_panel_->model()->set_show_permissions(true);
    right_panel_->model()->clear();
    // Room for the permissions text, which takes the rest of the width.
    right_tree->setColumnWidth(FileListModel::NameColumn, 240);
    right_tree->setColumnWidth(FileListModel::SizeColumn, 90);
    right_tree->setColumnWidth(FileListModel::ModifiedColumn, 130);
    // Empty means that nothing has been listed on this server yet, which is how cancel_remote()
    // tells a connection attempt from a later listing.
    right_listed_path_.clear();
}

void QVLMainWindow::leave_remote_mode()
{
    right_panel_->setTitle(QStringLiteral("Remote/Local Files"));
    right_panel_->show_remote_controls(false);
    right_panel_->browse_button()->setToolTip(QString());
    right_panel_->model()->set_show_permissions(false);
    right_tree->setColumnWidth(FileListModel::NameColumn, 300);
    right_tree->setColumnWidth(FileListModel::SizeColumn, 100);
    right_tree->setColumnWidth(FileListModel::ModifiedColumn, 150);
    // The path is put back before the refresh that follows, and the saved copy is emptied so that
    // the next enter_remote_mode() saves a new one.
    right_path.set(right_local_path_);
    right_local_path_.clear();
    refresh_right_panel();
}

void QVLMainWindow::list_remote(const std::string& path)
{
    RemoteBrowser* browser = right_remote();
    if (!browser)
        return;
    const std::string name = right_remote_name_;
    status_text.set("Listing " + path + " on " + name + "...");
    browser->list(path, [this, path](const RemoteBrowser::ListResult& result) {
        // After a failure the old rows and right_listed_path_ stay as they were, so the panel
        // still shows the last folder that could be read.
        if (!result.ok) {
            status_text.set("Error listing " + path + ": " + result.error);
            right_panel_->offer_reconnect(true);
            return;
        }
        std::vector<FileInfo> records = result.records;
        // The model numbers rows in the order it receives them and uses that as its name order, so
        // sorting has to come before set_rows().
        qvl::sort_file_infos(records);
        std::vector<PanelRow> rows;
        rows.reserve(records.size());
        for (const FileInfo& file_info : records)
            rows.push_back(PanelRow::from(file_info));
        right_panel_->model()->set_rows(std::move(rows));
        // Set on success alone, so it names the folder the rows came from even when right_path
        // already holds another.
        right_listed_path_ = path;
        right_panel_->offer_reconnect(false);
        status_text.set("Listed " + std::to_string(records.size()) + " items in " + path);
    });
}

void QVLMainWindow::cancel_remote()
{
    if (RemoteBrowser* browser = right_remote()) {
        browser->cancel();
        right_panel_->set_busy(false);
        status_text.set("Cancelled");
        // With a listing on screen the connection is kept and the path goes back to the folder
        // shown; without one there is nothing to return to.
        if (right_listed_path_.empty())
            disconnect_remote(); // never got as far as a listing
        else
            right_path.set(right_listed_path_);
    }
}

void QVLMainWindow::reconnect_remote()
{
    RemoteBrowser* browser = right_remote();
    if (!browser)
        return;
    // Both values are copied first: open_remote() calls disconnect_remote(), which destroys this
    // browser and sets right_path to the local folder.
    const ConnectionInfo info = browser->info();
    const std::string path = right_path.get();
    open_remote(info, path);
}

void QVLMainWindow::disconnect_remote()
{
    // Makes a second call harmless: without a remote, leave_remote_mode() would set right_path
    // from an empty right_local_path_.
    if (right_remote_name_.empty())
        return;
    const auto found = remote_connections.find(right_remote_name_);
    if (found != remote_connections.end()) {
        found->second->disconnect();
        remote_connections.erase(found);
    }
    // Cleared before leave_remote_mode(), so that right_remote() no longer finds a browser during
    // the refresh it starts.
    right_remote_name_.clear();
    leave_remote_mode();
}
