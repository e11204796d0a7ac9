/*
 * Builds the form for a new connection and turns its entries into a ConnectionInfo. Test and Save
 * each read the entries afresh through connection_info(), so both work on the form as it stands at
 * the click. Changes to host, port or user name run update_proposed_name(), which writes a name
 * chosen against saved_ for as long as name_typed_ is false. Save goes through keep_record, the
 * "Saved" box, on_saved and close() in that order, while Test hands the record to a
 * ConnectionCheck that running_test tracks.
 */
#include "ui/remote/connection_dialog.h"

#include "core/remote/remote_protocol.h"

#include "ui/remote/connection_check.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/sized_widgets.h"
#include "ui/widgets/user_prompts.h"

#include "core/config/connection_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace qvl::ui {

namespace {

// `widget` inside a box that keeps the given empty space around it.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom)
{
    // The box has no parent yet. Its layout makes `widget` a child of the box, and the grid or row
    // the box is put into later gives the box a parent, so the dialog ends up owning both.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(widget);
    return box;
}

QString upper(const std::string& text)
{
    return QString::fromStdString(text).toUpper();
}

} // namespace

// The pattern decides what counts as a number and the conversion only checks that it fits: " +22 "
// gives 22, while "", "2 2" and "22a" give nothing, as does a run of digits too long for a long
// long.
std::optional<long long> parse_port(const QString& text)
{
    static const QRegularExpression whole_number(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!whole_number.match(text).hasMatch())
        return std::nullopt;
    bool fits = false;
    const long long port = text.trimmed().toLongLong(&fits);
    if (!fits)
        return std::nullopt;
    return port;
}

ConnectionDialog::ConnectionDialog(std::string connection_type, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent)
    , type_(std::move(connection_type))
    , prompts_(prompts)
{
    // Closing deletes the dialog, so it has to be created with new, and a plain pointer to it is
    // not to be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("New %1 Connection").arg(upper(type_)));
    setWindowModality(Qt::ApplicationModal);
    resize(400, 300);
    // The password entry shows one "*" per character.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    grid->setSizeConstraint(QLayout::SetDefaultConstraint);

    // Takes the entry as a reference to the pointer, so that each call fills in one of the
    // dialog's public members.
    auto add_row = [&](int row, const char* label, QLineEdit*& entry, const QString& initial) {
        auto* text = new QLabel(QString::fromUtf8(label));
        grid->addWidget(padded(text, 0, 5, 0, 5), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        entry = new SizedLineEdit(30);
        entry->setText(initial);
        grid->addWidget(padded(entry, 10, 5, 10, 5), row, 1);
    };
    // Decides the port offered, 22 for SFTP and 21 for the other types, and whether the "Keys
    // only" row exists.
    const bool sftp = qvl::protocol_from_type(type_) == qvl::RemoteProtocol::sftp;
    add_row(0, "Name:", name_entry, QString());
    add_row(1, "Host:", host_entry, QString());
    add_row(2, "Port:", port_entry, sftp ? QStringLiteral("22") : QStringLiteral("21"));
    add_row(3, "Username:", username_entry, QString());
    add_row(4, "Password:", password_entry, QString());
    password_entry->setEchoMode(QLineEdit::Password);
    // The buttons' row: 5 without the "Keys only" box; with it the box takes 5 and the buttons
    // move to 6.
    int next_row = 5;
    if (sftp) {
        keys_only_box = new QCheckBox(QStringLiteral("Keys only"));
        keys_only_box->setToolTip(QStringLiteral("Log in with the SSH agent and key files; no password is asked for"));
        grid->addWidget(padded(keys_only_box, 10, 0, 10, 5), next_row++, 1);
        // Ticking the box empties the password entry, so a password typed earlier does not come
        // back when the box is unticked.
        connect(keys_only_box, &QCheckBox::toggled, this, [this](bool keys_only) {
            if (keys_only)
                password_entry->clear();
            password_entry->setEnabled(!keys_only);
        });
    }

    // The name follows host, port and user until the user types one; emptied, it
    // follows them again.
    connect(name_entry, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes from the user's typing and not from setText(), so a proposed name
        // written by update_proposed_name() does not count as typed. Blanks alone count as empty
        // and bring the proposal straight back.
        name_typed_ = !text.trimmed().isEmpty();
        if (!name_typed_)
            update_proposed_name();
    });
    // textChanged also fires for setText(), so the name follows when code fills these entries too.
    for (QLineEdit* entry : {host_entry, port_entry, username_entry})
        connect(entry, &QLineEdit::textChanged, this, [this] { update_proposed_name(); });

    auto* buttons = new QWidget;
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 20, 0, 20);
    button_row->setSpacing(0);
    auto add_button = [&](const char* label, auto action) {
        auto* button = new QPushButton(QString::fromUtf8(label));
        // QDialog makes its push buttons auto-default, which would let Return press one of them;
        // keyPressEvent() relies on none being pressed that way.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        button_row->addWidget(padded(button, 5, 0, 5, 0));
    };
    add_button("Test", [this] { test_connection(); });
    add_button("Save", [this] { save_connection(); });
    add_button("Cancel", [this] { close(); });
    grid->addWidget(buttons, next_row, 0, 1, 2, Qt::AlignHCenter);

    auto* form_row = new QHBoxLayout;
    form_row->addLayout(grid);
    form_row->addStretch(1);
    outer->addLayout(form_row);
    outer->addStretch(1);

    // Lets the dialog itself hold the focus, so a click on its empty area takes the focus out of
    // an entry.
    setFocusPolicy(Qt::StrongFocus);
    // The entries got their first texts before their signals were connected, so the first proposal
    // has to be made here.
    update_proposed_name();
}

void ConnectionDialog::set_saved_records(std::vector<ConnectionInfo> records)
{
    // A name proposed earlier may be taken in the new list, hence the fresh proposal afterwards.
    saved_ = std::move(records);
    update_proposed_name();
}

// Proposes from a partial record: while the port text is empty or not a number, the port is simply
// left unset. Does nothing once the user has typed a name.
void ConnectionDialog::update_proposed_name()
{
    if (name_typed_)
        return;
    ConnectionInfo info;
    info.type = type_;
    info.host = qvl::ui::to_native(host_entry->text());
    info.port = parse_port(port_entry->text());
    info.username = qvl::ui::to_native(username_entry->text());
    name_entry->setText(qvl::ui::to_display(proposed_connection_name(saved_, info)));
}

// Gets the keys that the focused entry does not use up. QDialog's own handling would close the
// dialog on Escape.
void ConnectionDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept(); // neither closes the dialog nor presses a button
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void ConnectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason); // the entries stay without focus until clicked
}

std::optional<ConnectionInfo> ConnectionDialog::connection_info() const
{
    const std::optional<long long> port = parse_port(port_entry->text());
    if (!port)
        return std::nullopt;
    ConnectionInfo info;
    const std::string host = qvl::ui::to_native(host_entry->text());
    const std::string username = qvl::ui::to_native(username_entry->text());
    info.type = type_;
    info.host = host;
    info.port = *port;
    info.username = username;
    const QString name = name_entry->text().trimmed();
    // Host, port and user name must be in `info` by now, since the proposal for a blank name is
    // made from them.
    info.name = name.isEmpty() ? proposed_connection_name(saved_, info) : qvl::ui::to_native(name);
    // The box is null for types other than SFTP, which makes keys_only false there.
    info.keys_only = keys_only_box && keys_only_box->isChecked();
    // The password is always set here, to an empty string for keys only or when nothing was typed;
    // remember_connection() treats empty and unset alike.
    info.password = info.keys_only ? std::string() : qvl::ui::to_native(password_entry->text());
    return info;
}

void ConnectionDialog::save_connection()
{
    const std::optional<ConnectionInfo> info = connection_info();
    if (!info)
        return;
    // Saved means kept: the box comes only after the record is safely stored.
    if (keep_record && !keep_record(*info))
        return;
    prompts_.info(this, QStringLiteral("Saved"), QStringLiteral("%1 connection saved successfully!").arg(upper(type_)));
    if (on_saved)
        on_saved(*info);
    // Comes last because closing sets off the dialog's deletion.
    close();
}

// Tests what the form says without saving it. The check holds its own copy of the record, so edits
// made meanwhile do not reach a test under way.
void ConnectionDialog::test_connection()
{
    const std::optional<ConnectionInfo> info = connection_info();
    if (!info) {
        prompts_.warning(this, QStringLiteral("Connection Test"), QStringLiteral("The port must be a whole number."));
        return;
    }
    // Both halves are needed: running_test is null before the first test and after a check was
    // deleted, and a check that has ended may still wait for its deletion.
    if (running_test && running_test->running())
        return;
    running_test = new qvl::ui::ConnectionCheck(*info, prompts_, this, QStringLiteral("Connection Test"));
    // The check removes itself once it is done. deleteLater is used because finished() is sent by
    // the very object to be deleted, and connecting before start() means the signal cannot be
    // missed.
    connect(running_test, &qvl::ui::ConnectionCheck::finished, running_test, &QObject::deleteLater);
    running_test->start();
}

} // namespace qvl::ui
