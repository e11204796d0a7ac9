#pragma once
// RemoteSide: the panel that can show a server, and everything around its connection:
// the open connections (each a RemoteBrowser on a worker thread of its own, so the
// window never waits on a server), the password store, the connection dialogs and the
// saved connections, and connecting, reconnecting, disconnecting and cancelling.

#include "core/remote/connection_info.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QVLConfig;
class QWidget;

namespace qvl::ui {

class Panel;
class PasswordStore;
class RemoteBrowser;
class UserPrompts;

class RemoteSide {
public:
    using Connections = std::map<std::string, std::unique_ptr<RemoteBrowser>>;

    // `panel` shows the server; boxes and dialogs open over `window`; `set_status` writes
    // the status line; `settle_support` decides remote support if start-up left it pending.
    // Key passphrases of every connection are asked through `prompts` from now on.
    RemoteSide(Panel& panel, const QVLConfig& config, std::function<UserPrompts&()> prompts, QPointer<QWidget> window,
               std::function<void(const std::string&)> set_status, std::function<void()> settle_support);
    ~RemoteSide();
    RemoteSide(const RemoteSide&) = delete;
    RemoteSide& operator=(const RemoteSide&) = delete;

    // The connection dialog for `connection_type` ("ftp", "sftp", "ftps"), once remote
    // support is known to be there.
    void new_connection(const std::string& connection_type);
    void show_connection_dialog(const std::string& connection_type);
    void manage_connections();

    // Opens a connection and shows its home folder (or `start_path`) in the panel.
    void open(const ConnectionInfo& info, std::optional<std::string> start_path = std::nullopt);
    // Opens the saved connection `name` at `path` (its password from the secret store,
    // else asked: no answer, no connection); false when no connection has that name.
    bool open_saved(const std::string& name, const std::string& path);
    void reconnect();
    void disconnect();

    // Ends the sessions of every open connection, without waiting for their workers.
    void disconnect_all();
    // Ends every session, joins the workers and stops answering passphrase questions.
    void close();

    Connections& connections() { return connections_; }

    // Settles remote support; reports it missing in an error box.
    bool supported_or_report();

private:
    // The connection the panel shows; nullptr while it shows a local folder.
    RemoteBrowser* shown() const;
    // False when it could not be saved or the user kept a saved connection of its name.
    bool keep_connection_record(const ConnectionInfo& info, QWidget* dialog);

    Panel& panel_;
    const QVLConfig& config_;
    std::function<UserPrompts&()> prompts_;
    QPointer<QWidget> window_;
    std::function<void(const std::string&)> set_status_;
    std::function<void()> settle_support_;
    std::unique_ptr<PasswordStore> passwords_;
    // Open connections by name; each stops and joins its worker when it goes.
    Connections connections_;
    std::string shown_name_; // key in connections_; empty while the panel is local
};

} // namespace qvl::ui
