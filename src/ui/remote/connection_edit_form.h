#pragma once
// ConnectionEditForm: the small modal form that edits a saved connection's name, host,
// port, user name and password, and for SFTP "Keys only" and an optional private key
// file. An empty password means "keep the stored one". A name that was "{user}@{host}"
// follows those fields until the user types another.

#include "core/remote/connection_info.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qvl::ui {

class ConnectionEditForm : public QDialog {
    Q_OBJECT
public:
    ConnectionEditForm(const ConnectionInfo& original, QWidget* parent);

    // The original record with the form's values; an empty name is "{username}@{host}".
    // Nothing when the port text is not a whole number. `password` is set only when one
    // was typed, never for keys only.
    std::optional<ConnectionInfo> edited_record() const;

    // Save runs this; the form closes when it returns true.
    std::function<bool()> on_save;

    QLineEdit* name_entry = nullptr;
    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* username_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    // SFTP only (null for FTP): log in with keys only, no password.
    QCheckBox* keys_only_box = nullptr;
    // SFTP only (null for FTP): the key file tried before those of ~/.ssh; empty for none.
    QLineEdit* key_file_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    ConnectionInfo original_;
    // The name follows user and host while true.
    bool name_follows_ = false;
};

} // namespace qvl::ui
