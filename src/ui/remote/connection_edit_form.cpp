/*
 * Shows a saved record in a form and reads the edited record back. The record stays in original_
 * without its password, and edited_record() lays the entries over a copy of it, so whatever the
 * form does not show is carried along. While name_follows_ is true, changes to user name or host
 * rewrite the name. Save leaves the decision to on_save, which can keep the form open by returning
 * false.
 */
#include "ui/remote/connection_edit_form.h"

#include "core/remote/remote_protocol.h"

#include "ui/remote/connection_dialog.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/sized_widgets.h"

#include "core/config/connection_store.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvl::ui {

ConnectionEditForm::ConnectionEditForm(const ConnectionInfo& original, QWidget* parent)
    : QDialog(parent)
    , original_(original)
{
    // A password in edited_record() must mean that one was typed here. If the old one stayed, each
    // save would look like a change of password.
    original_.password.reset();
    setWindowTitle(QStringLiteral("Edit Connection"));
    setWindowModality(Qt::WindowModal);

    auto* form = new QFormLayout;
    auto add_row = [&](const char* label, QLineEdit*& entry, const QString& initial) {
        entry = new SizedLineEdit(30);
        entry->setText(initial);
        form->addRow(QString::fromUtf8(label), entry);
    };
    add_row("Name:", name_entry, qvl::ui::to_display(connection_name(original)));
    add_row("Host:", host_entry, qvl::ui::to_display(original.host.value_or("")));
    // A record without a port shows its protocol's default, and saving then stores that number
    // explicitly.
    add_row("Port:", port_entry, QString::number(qvl::port_or_default(original)));
    add_row("Username:", username_entry, qvl::ui::to_display(original.username.value_or("")));
    add_row("Password:", password_entry, QString());
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setPlaceholderText(QStringLiteral("unchanged"));
    if (qvl::protocol_of(original) == qvl::RemoteProtocol::sftp) {
        keys_only_box = new QCheckBox(QStringLiteral("Keys only"));
        keys_only_box->setToolTip(QStringLiteral("Log in with the SSH agent and key files; no password is asked for"));
        form->addRow(QString(), keys_only_box);
        connect(keys_only_box, &QCheckBox::toggled, this, [this](bool keys_only) {
            if (keys_only)
                password_entry->clear();
            password_entry->setEnabled(!keys_only);
        });
        // Set after the connection above, so that a keys-only record runs the handler and starts
        // with the password entry disabled.
        keys_only_box->setChecked(original.keys_only);
        add_row("Key file:", key_file_entry, qvl::ui::to_display(original.key_file.value_or("")));
        key_file_entry->setPlaceholderText(QStringLiteral("optional: a private key, tried first"));
    }

    // Reads the entries at each call. The handlers below keep their own copy, since this local
    // ends with the constructor.
    const auto automatic_name = [this] {
        return username_entry->text() + QLatin1Char('@') + host_entry->text();
    };
    // A record named "me@alpha" with user "me" and host "alpha" follows: changing the host to
    // "beta" renames it "me@beta". One named "Work" keeps its name.
    name_follows_ = name_entry->text() == automatic_name();
    // textEdited is not sent for setText(), so the automatic renaming below does not switch itself
    // off. After the user's first edit nothing switches it on again.
    connect(name_entry, &QLineEdit::textEdited, this, [this] { name_follows_ = false; });
    for (QLineEdit* entry : {host_entry, username_entry}) {
        connect(entry, &QLineEdit::textChanged, this, [this, automatic_name] {
            if (name_follows_)
                name_entry->setText(automatic_name());
        });
    }

    auto* buttons = new QDialogButtonBox;
    save_button = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Without an on_save the form just closes. When on_save returns false, the form stays open
    // with its entries as they are.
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
    const QString name = name_entry->text().trimmed();
    // User and host were both set just above, so they can be dereferenced. A name of blanks only
    // counts as empty.
    info.name = name.isEmpty() ? *info.username + "@" + *info.host : qvl::ui::to_native(name);
    info.keys_only = keys_only_box && keys_only_box->isChecked();
    // An empty entry leaves the password unset, which apply_edit() reads as "keep the stored one".
    if (!info.keys_only && !password_entry->text().isEmpty())
        info.password = qvl::ui::to_native(password_entry->text());
    // Without this entry, as for FTP, the record's key file is left as it was. With it, a blank
    // text unsets the key file instead of storing an empty path.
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
