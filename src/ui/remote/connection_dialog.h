#pragma once
// ConnectionDialog: the modal form for a new FTP or SFTP connection (host, port, user
// name, password) with Test, Save and Cancel. Return and Escape do nothing in it.

#include "core/remote/connection_info.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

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

    // Keeps the record before the "Saved" box; on false (it reported its own failure)
    // the box is not shown and the dialog stays open.
    std::function<bool(const ConnectionInfo&)> keep_record;
    // Called with the record after the "Saved" box, before the dialog closes.
    std::function<void(const ConnectionInfo&)> on_saved;

    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* username_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    // The test under way, while there is one.
    QPointer<qvl::ui::ConnectionCheck> running_test;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::string type_;
    UserPrompts& prompts_;
};

} // namespace qvl::ui
