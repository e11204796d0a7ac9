#pragma once
// ConnectionEditForm: the small modal form that edits a saved connection's host, port,
// user name and password, and for SFTP an optional private key file. An empty password
// means "keep the stored one".

#include "core/remote/connection_info.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace qvl::ui {

class ConnectionEditForm : public QDialog {
    Q_OBJECT
public:
    ConnectionEditForm(const ConnectionInfo& original, QWidget* parent);

    // The original record with the form's values and the name "{username}@{host}";
    // nothing when the port text is not a whole number. `password` is set only when
    // one was typed.
    std::optional<ConnectionInfo> edited_record() const;

    // Save runs this; the form closes when it returns true.
    std::function<bool()> on_save;

    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* username_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    // SFTP only (null for FTP): the key file tried before those of ~/.ssh; empty for none.
    QLineEdit* key_file_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    ConnectionInfo original_;
};

} // namespace qvl::ui
