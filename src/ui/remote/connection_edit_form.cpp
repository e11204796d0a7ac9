#include "ui/remote/connection_edit_form.h"

#include "core/remote/remote_protocol.h"

#include "ui/remote/connection_dialog.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/sized_widgets.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvl::ui {

ConnectionEditForm::ConnectionEditForm(const ConnectionInfo& original, QWidget* parent)
    : QDialog(parent)
    , original_(original)
{
    original_.password.reset();
    setWindowTitle(QStringLiteral("Edit Connection"));
    setWindowModality(Qt::WindowModal);

    auto* form = new QFormLayout;
    auto add_row = [&](const char* label, QLineEdit*& entry, const QString& initial) {
        entry = new SizedLineEdit(30);
        entry->setText(initial);
        form->addRow(QString::fromUtf8(label), entry);
    };
    add_row("Host:", host_entry, qvl::ui::to_display(original.host.value_or("")));
    add_row("Port:", port_entry, QString::number(qvl::port_or_default(original)));
    add_row("Username:", username_entry, qvl::ui::to_display(original.username.value_or("")));
    add_row("Password:", password_entry, QString());
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setPlaceholderText(QStringLiteral("unchanged"));
    if (qvl::protocol_of(original) == qvl::RemoteProtocol::sftp) {
        add_row("Key file:", key_file_entry, qvl::ui::to_display(original.key_file.value_or("")));
        key_file_entry->setPlaceholderText(QStringLiteral("optional: a private key, tried first"));
    }

    auto* buttons = new QDialogButtonBox;
    save_button = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(save_button, &QPushButton::clicked, this, [this] {
        if (!on_save || on_save())
            accept();
    });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

std::optional<ConnectionInfo> ConnectionEditForm::edited_record() const
{
    const std::optional<long long> port = parse_port(port_entry->text());
    if (!port)
        return std::nullopt;
    ConnectionInfo info = original_;
    info.host = qvl::ui::to_native(host_entry->text());
    info.port = *port;
    info.username = qvl::ui::to_native(username_entry->text());
    info.name = *info.username + "@" + *info.host;
    if (!password_entry->text().isEmpty())
        info.password = qvl::ui::to_native(password_entry->text());
    if (key_file_entry) {
        const std::string key_file = qvl::ui::to_native(key_file_entry->text().trimmed());
        if (key_file.empty())
            info.key_file.reset();
        else
            info.key_file = key_file;
    }
    return info;
}

} // namespace qvl::ui
