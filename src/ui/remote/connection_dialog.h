#pragma once
// ConnectionDialog: the modal form for a new FTP or SFTP connection (name, host, port,
// user name, password; for SFTP also "Keys only") with Test, Save and Cancel. Return and
// Escape do nothing in it. The name follows the other fields until the user types one.

#include "core/remote/connection_info.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace qvl::ui {

class ConnectionCheck;
class UserPrompts;

// The port text as a whole number: optional sign, decimal digits, white space around.
std::optional<long long> parse_port(const QString& text);

class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionDialog(std::string connection_type, UserPrompts& prompts, QWidget* parent);

    // The record the form describes; nothing when the port text is not a whole number.
    std::optional<ConnectionInfo> connection_info() const;

    // Starts a test on a worker thread (one at a time); the dialog stays responsive.
    void test_connection();
    void save_connection();

    // Keeps the record before the "Saved" box; on false (it reported its own failure,
    // or the user declined to replace a saved connection) the box is not shown and the
    // dialog stays open.
    std::function<bool(const ConnectionInfo&)> keep_record;
    // The saved connections, so that the proposed name is one no other connection has.
    void set_saved_records(std::vector<ConnectionInfo> records);
    // Called with the record after the "Saved" box, before the dialog closes.
    std::function<void(const ConnectionInfo&)> on_saved;

    QLineEdit* name_entry = nullptr;
    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* username_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    // SFTP only (null otherwise): log in with keys only, no password.
    QCheckBox* keys_only_box = nullptr;
    // The test under way, while there is one.
    QPointer<qvl::ui::ConnectionCheck> running_test;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void update_proposed_name();

    std::string type_;
    UserPrompts& prompts_;
    // True once the user typed a name of their own.
    bool name_typed_ = false;
    std::vector<ConnectionInfo> saved_;
};

} // namespace qvl::ui
