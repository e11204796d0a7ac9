#pragma once
// ManageConnectionsDialog: "Manage Connections", the list of saved connections (Name,
// Type, Host, Port, User) with Connect, Edit, Delete, Test and Close. Records live in
// the ConnectionStore, passwords in the PasswordStore under the record's name; every box
// goes through UserPrompts. An SFTP host that ~/.ssh/config names as an alias is shown
// with the host name, port and user the alias leads to. Also remember_connection, which
// keeps a record from the connection dialog's Save.

#include "core/config/connection_store.h"
#include "core/remote/connection_info.h"
#include "ui/remote/password_store.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace qvl::ui {

class ConnectionCheck;
class ConnectionEditForm;
class UserPrompts;

struct RememberResult {
    bool record_saved = false;
    // The name was taken and the user kept the saved connection: nothing was written.
    bool declined = false;
    // `ok` when the typed password is in the secret store, or none was typed (then any
    // password stored earlier under that name is removed). `unavailable` when it could
    // not be stored: it is then asked for when connecting.
    PasswordStore::Status password = PasswordStore::Status::ok;
};

// Saves `info` (without its password) under its name and puts its password in the
// secret store. A record of that name is replaced only when `confirm_replace` (given the
// name) says yes. A keys-only record under a new name leaves the secret store alone.
// Blocks until the secret store answers.
RememberResult remember_connection(const ConnectionInfo& info, ConnectionStore& store, PasswordStore& passwords,
                                   const std::function<bool(const std::string&)>& confirm_replace);

// "Replace the saved connection {name}?", with No the default.
bool confirm_replace_connection(UserPrompts& prompts, QWidget* parent, const std::string& name);

// The warning box for a typed password that no secret store could take.
void warn_password_not_stored(UserPrompts& prompts, QWidget* parent);

class ManageConnectionsDialog : public QDialog {
    Q_OBJECT
public:
    // `passwords` and `prompts` must outlive the dialog.
    ManageConnectionsDialog(ConnectionStore store, PasswordStore& passwords, UserPrompts& prompts,
                            QWidget* parent);

    // Reads the saved connections again and refills the list.
    void reload();
    // The records in list order, as last read (without passwords).
    const std::vector<ConnectionInfo>& records() const { return records_; }
    // Selects the row of the connection `name`; false when it is not listed.
    bool select(const std::string& name);
    std::optional<ConnectionInfo> selected_record() const;

    // The buttons' actions, on the selected connection.
    void connect_selected();
    void edit_selected();
    void delete_selected();
    void test_selected();

    QTreeWidget* connection_list = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* close_button = nullptr;
    // The form that Edit opened, while it is open.
    QPointer<ConnectionEditForm> edit_form;
    // The test that Test started, or the certificate check before a password is asked,
    // while it runs (on a worker thread).
    QPointer<qvl::ui::ConnectionCheck> running_test;

Q_SIGNALS:
    // Connect: the selected record with its password filled in. The dialog closes.
    void connect_requested(const ConnectionInfo& info);

private:
    // Calls `then` with the record and its password: from the secret store, else asked
    // for (masked); never when the user cancels. The password of an FTPS record is asked
    // only once the server's certificate is checked and trusted, so none is typed for a
    // server that may not be the one accepted earlier.
    void with_password(ConnectionInfo info, const QString& title, std::function<void(const ConnectionInfo&)> then);
    // The record with its password when none is to be asked; nothing when it must be.
    std::optional<ConnectionInfo> with_known_password(ConnectionInfo info);
    // The record with the password typed at the prompt; nothing when the user cancels.
    std::optional<ConnectionInfo> with_typed_password(ConnectionInfo info, const QString& title);
    bool apply_edit(const ConnectionInfo& original);
    void update_buttons();

    ConnectionStore store_;
    PasswordStore& passwords_;
    UserPrompts& prompts_;
    std::vector<ConnectionInfo> records_;
};

} // namespace qvl::ui
