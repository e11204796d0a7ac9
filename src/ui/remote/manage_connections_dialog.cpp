/*
 * Lists the saved connections and connects to, edits, deletes or tests the selected one. records_
 * holds what the store returned, in the order of the list's rows, so a row number finds its
 * record; reload() renews both together. Passwords live apart in a PasswordStore under the
 * connection's name, so renaming, replacing and deleting have to deal with both stores, the record
 * first. Connect and Test go through with_password(), which gets a password before it hands the
 * record on.
 */
#include "ui/remote/manage_connections_dialog.h"

#include "core/remote/remote_protocol.h"
#include "core/remote/sftp/ssh_config.h"

#include "ui/remote/connection_check.h"

#include "ui/remote/connection_edit_form.h"
#include "ui/remote/password_question.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qvl::ui {

namespace {

const QString test_title = QStringLiteral("Connection Test");

// The record's type as the list shows it.
std::string type_of(const ConnectionInfo& info)
{
    // A record without a type is listed as FTP.
    return info.type.value_or("ftp");
}

QString display(const std::optional<std::string>& text)
{
    return qvl::ui::to_display(text.value_or(""));
}

// The ~/.ssh/config text when some record is SFTP (the only protocol it applies to).
std::string ssh_config_for(const std::vector<ConnectionInfo>& records)
{
    const bool any_sftp = std::any_of(records.begin(), records.end(), [](const ConnectionInfo& info) {
        return qvl::protocol_of(info) == qvl::RemoteProtocol::sftp;
    });
    // An empty folder stands for two cases, no SFTP record or no SSH directory, and neither reads
    // a file. They and an unreadable file all end as an empty text, with which endpoint_of() shows
    // records unchanged.
    const std::string folder = any_sftp ? qvl::user_ssh_directory() : std::string();
    if (folder.empty())
        return {};
    return qvl::read_ssh_config(folder + "/config").value_or("");
}

// Texts for one row of the list only; connecting and testing use the record itself.
struct ShownEndpoint {
    QString host;
    long long port = 0;
    QString user;
};

// Where an SFTP record leads once ~/.ssh/config applies, by the rule the SFTP session
// follows: the record's user, and its port unless it is the default 22, win over the
// alias's.
ShownEndpoint endpoint_of(const ConnectionInfo& info, const std::string& ssh_config)
{
    ShownEndpoint shown{display(info.host), qvl::port_or_default(info), display(info.username)};
    if (ssh_config.empty() || qvl::protocol_of(info) != qvl::RemoteProtocol::sftp || !info.host)
        return shown;
    const qvl::SshHostSettings alias = qvl::ssh_host_settings(ssh_config, *info.host);
    // Shows both names when they differ: host "box" with the host name "server" appears as "box
    // (server)".
    if (alias.host_name && *alias.host_name != *info.host)
        shown.host = QStringLiteral("%1 (%2)").arg(display(info.host), qvl::ui::to_display(*alias.host_name));
    // A stored 22 cannot be told from the default. With an alias port of 2222, a record with port
    // 22 shows 2222, while one with 2200 keeps 2200.
    if (alias.port && shown.port == 22)
        shown.port = *alias.port;
    // The alias's user fills in only where the record's is unset or empty.
    if (alias.user && info.username.value_or("").empty())
        shown.user = qvl::ui::to_display(*alias.user);
    return shown;
}

} // namespace

bool confirm_replace_connection(UserPrompts& prompts, QWidget* parent, const std::string& name)
{
    return prompts.cautious_question(
        parent, QStringLiteral("Replace Connection"),
        QStringLiteral("Replace the saved connection %1?").arg(qvl::ui::to_display(name)));
}

void warn_password_not_stored(UserPrompts& prompts, QWidget* parent)
{
    prompts.warning(parent, QStringLiteral("Password Not Stored"),
                    QStringLiteral("No secret store of the system is available, so the password was not "
                                   "stored.\nIt will be asked for when connecting."));
}

// Stores the record first and its password second, the password under the connection's name. The
// result tells apart a refused replacement, a record that could not be saved and the fate of the
// password, so the caller can word its message.
RememberResult remember_connection(const ConnectionInfo& info, ConnectionStore& store, PasswordStore& passwords,
                                   const std::function<bool(const std::string&)>& confirm_replace)
{
    RememberResult result;
    const std::string name = connection_name(info);
    // A taken name comes back as name_taken, and add(), which replaces, runs only after the user
    // agreed.
    const ConnectionStore::AddResult added = store.add_new(info);
    const bool replacing = added == ConnectionStore::AddResult::name_taken;
    if (replacing) {
        // Without a callback nobody can agree, so a taken name then counts as declined.
        if (!confirm_replace || !confirm_replace(name)) {
            result.declined = true;
            return result;
        }
        result.record_saved = store.add(info);
    } else {
        result.record_saved = added == ConnectionStore::AddResult::saved;
    }
    // If the record was not saved, a password kept under this name stays untouched.
    if (!result.record_saved)
        return result;
    const std::string password = info.password.value_or("");
    if (info.keys_only) {
        // Nothing to keep; only a replaced record's password is to go.
        result.password = replacing ? passwords.remove_now(name) : PasswordStore::Status::ok;
    } else if (password.empty()) {
        // Nothing typed: a password stored earlier under this name no longer applies.
        passwords.remove_now(name);
        // There was no password to store, so the outcome of the removal is not reported.
        result.password = PasswordStore::Status::ok;
    } else {
        result.password = passwords.write_now(name, password);
    }
    return result;
}

ManageConnectionsDialog::ManageConnectionsDialog(ConnectionStore store, PasswordStore& passwords,
                                                 UserPrompts& prompts, QWidget* parent)
    : QDialog(parent)
    , store_(std::move(store))
    , passwords_(passwords)
    , prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Manage Connections"));
    setWindowModality(Qt::ApplicationModal);
    resize(600, 350);

    connection_list = new QTreeWidget;
    connection_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Host"),
                                      QStringLiteral("Port"), QStringLiteral("User")});
    connection_list->setRootIsDecorated(false);
    connection_list->setUniformRowHeights(true);
    connection_list->setSelectionMode(QAbstractItemView::SingleSelection);
    connection_list->header()->setStretchLastSection(true);
    connect(connection_list, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(connection_list, &QTreeWidget::itemDoubleClicked, this, [this] { connect_selected(); });

    auto* button_row = new QHBoxLayout;
    auto add_button = [&](const char* label, auto action) {
        auto* button = new QPushButton(QString::fromUtf8(label));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        button_row->addWidget(button);
        return button;
    };
    connect_button = add_button("Connect", [this] { connect_selected(); });
    edit_button = add_button("Edit", [this] { edit_selected(); });
    delete_button = add_button("Delete", [this] { delete_selected(); });
    test_button = add_button("Test", [this] { test_selected(); });
    button_row->addStretch(1);
    close_button = add_button("Close", [this] { close(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(connection_list);
    layout->addLayout(button_row);

    // Has to come after the buttons are made, since it ends in update_buttons(), which uses them.
    reload();
}

// Reads the store again and rebuilds the rows, keeping the selection by name, because row numbers
// may shift.
void ManageConnectionsDialog::reload()
{
    // Must be read before records_ is replaced: selected_record() looks the selected row up in
    // records_, which would then be the new list.
    const std::optional<ConnectionInfo> selected = selected_record();
    records_ = store_.load();
    connection_list->clear();
    const std::string ssh_config = ssh_config_for(records_);
    // Rows are added in the order of records_. selected_record() and select() rely on row and
    // index being equal, so the list must not be sorted on its own.
    for (const ConnectionInfo& info : records_) {
        const ShownEndpoint endpoint = endpoint_of(info, ssh_config);
        auto* item = new QTreeWidgetItem(connection_list);
        item->setText(0, qvl::ui::to_display(connection_name(info)));
        item->setText(1, QString::fromStdString(type_of(info)).toUpper());
        item->setText(2, endpoint.host);
        item->setText(3, QString::number(endpoint.port));
        item->setText(4, endpoint.user);
    }
    for (int column = 0; column < connection_list->columnCount(); ++column)
        connection_list->resizeColumnToContents(column);
    // Clearing the list dropped the selection. select() sets the buttons itself when it finds the
    // name, so they are set here only when nothing is selected again.
    if (!selected || !select(connection_name(*selected)))
        update_buttons();
}

// Selects the first record with this name; without a match it leaves the selection alone and
// returns false.
bool ManageConnectionsDialog::select(const std::string& name)
{
    for (std::size_t row = 0; row < records_.size(); ++row) {
        if (connection_name(records_[row]) == name) {
            connection_list->setCurrentItem(connection_list->topLevelItem(static_cast<int>(row)));
            update_buttons();
            return true;
        }
    }
    return false;
}

// Returns a copy, so the caller's record outlives a reload().
std::optional<ConnectionInfo> ManageConnectionsDialog::selected_record() const
{
    if (!connection_list)
        return std::nullopt;
    const QList<QTreeWidgetItem*> selected = connection_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    const int row = connection_list->indexOfTopLevelItem(selected.front());
    // A row with no matching record gives nothing rather than a read past the end of records_.
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size())
        return std::nullopt;
    return records_[static_cast<std::size_t>(row)];
}

void ManageConnectionsDialog::update_buttons()
{
    const bool any = !connection_list->selectedItems().isEmpty();
    for (QPushButton* button : {connect_button, edit_button, delete_button, test_button})
        button->setEnabled(any);
}

std::optional<ConnectionInfo> ManageConnectionsDialog::with_known_password(ConnectionInfo info)
{
    return with_stored_password(std::move(info), passwords_);
}

// Returns nothing when ask_password() yields no password, and the callers then drop the whole
// action.
std::optional<ConnectionInfo> ManageConnectionsDialog::with_typed_password(ConnectionInfo info, const QString& title)
{
    std::optional<std::string> typed = ask_password(
        prompts_, this, title, QStringLiteral("Password for %1:").arg(qvl::ui::to_display(connection_name(info))));
    if (!typed)
        return std::nullopt;
    info.password = std::move(typed);
    return info;
}

// Calls `then` with a complete record, at once if the password is known and otherwise after asking
// for it. For FTPS the question waits until the server's certificate has passed or been trusted,
// so no password is typed for a server the user rejects. In that case `then` runs after this
// method has returned, so it must not refer to the caller's locals. If the check fails or no
// password is given, `then` is not called.
void ManageConnectionsDialog::with_password(ConnectionInfo info, const QString& title,
                                            std::function<void(const ConnectionInfo&)> then)
{
    // Passes a copy, because `info` is still needed below when no password is known.
    if (std::optional<ConnectionInfo> known = with_known_password(info)) {
        then(*known);
        return;
    }
    if (qvl::protocol_of(info) != qvl::RemoteProtocol::ftps) {
        if (std::optional<ConnectionInfo> typed = with_typed_password(std::move(info), title))
            then(*typed);
        return;
    }
    // The certificate first, on a worker thread with the usual progress box and Cancel.
    running_test = new qvl::ui::ConnectionCheck(info, prompts_, this, title, qvl::ui::ConnectionCheck::Scope::certificate);
    connect(running_test, &qvl::ui::ConnectionCheck::finished, running_test, &QObject::deleteLater);
    // The handler owns copies of everything it needs, since this call is over when the signal
    // comes. With the dialog as context, the connection ends when the dialog is destroyed.
    connect(running_test, &qvl::ui::ConnectionCheck::certificate_trusted, this,
            [this, info, title, then = std::move(then)] {
                if (std::optional<ConnectionInfo> typed = with_typed_password(info, title))
                    then(*typed);
            });
    running_test->start();
}

void ManageConnectionsDialog::connect_selected()
{
    std::optional<ConnectionInfo> record = selected_record();
    // One check at a time: an FTPS certificate check started by either Connect or Test blocks both
    // until it ends.
    if (!record || (running_test && running_test->running()))
        return;
    with_password(std::move(*record), QStringLiteral("Connect"), [this](const ConnectionInfo& info) {
        // The record, password included, is sent before the dialog closes.
        Q_EMIT connect_requested(info);
        close();
    });
}

void ManageConnectionsDialog::edit_selected()
{
    const std::optional<ConnectionInfo> record = selected_record();
    if (!record)
        return;
    auto* form = new ConnectionEditForm(*record, this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    // Keeps the record as it was when the form opened; apply_edit() needs its old name to find
    // what to replace.
    form->on_save = [this, original = *record] { return apply_edit(original); };
    edit_form = form;
    // open() returns at once, so the actual edit happens later, when Save runs on_save.
    form->open();
}

// Runs on the form's Save; false keeps the form open for another try. The checks and the question
// come first, then the record is replaced, and stored passwords change only after that has
// succeeded.
bool ManageConnectionsDialog::apply_edit(const ConnectionInfo& original)
{
    const QString title = QStringLiteral("Edit Connection");
    const std::optional<ConnectionInfo> edited = edit_form ? edit_form->edited_record() : std::nullopt;
    if (!edited) {
        prompts_.warning(edit_form, title, QStringLiteral("The port must be a whole number."));
        return false;
    }
    const std::string old_name = connection_name(original);
    const std::string new_name = connection_name(*edited);
    const bool renamed = new_name != old_name;
    // Looked up only after a rename, since an unchanged name would find the record being edited.
    if (renamed && store_.find(new_name) && !confirm_replace_connection(prompts_, edit_form, new_name))
        return false;

    // A renamed connection takes its stored password along unless a new one was typed;
    // a keys-only one keeps none.
    std::optional<std::string> password = edited->keys_only ? std::nullopt : edited->password;
    if (!password && renamed && !edited->keys_only) {
        // The old name's password must be fetched before it is removed further down. If the lookup
        // fails, `password` stays unset and nothing is carried over.
        PasswordStore::Lookup stored = passwords_.read_now(old_name);
        if (stored.status == PasswordStore::Status::ok)
            password = std::move(stored.password);
    }

    // On failure no password has been written or removed yet, so the old record's password still
    // stands under its name.
    if (!store_.replace(old_name, *edited)) {
        prompts_.error(edit_form, title,
                       QStringLiteral("The connection %1 could not be saved.").arg(qvl::ui::to_display(new_name)));
        return false;
    }
    PasswordStore::Status status = PasswordStore::Status::ok;
    // Renaming "a" to "b" with a stored password writes it under "b" and then removes it from "a".
    // With the name unchanged and nothing typed, neither branch runs and the stored password
    // stays, unless the record has just become keys only.
    if (password)
        status = passwords_.write_now(new_name, *password);
    else if (renamed || (edited->keys_only && !original.keys_only))
        passwords_.remove_now(new_name); // it belonged to the record just replaced, or is no longer used
    if (renamed)
        passwords_.remove_now(old_name);
    if (edited->password && status != PasswordStore::Status::ok)
        warn_password_not_stored(prompts_, edit_form);

    reload();
    // After a rename, reload() looks for the old name, which the list no longer has, so the new
    // one is selected here.
    select(new_name);
    return true;
}

void ManageConnectionsDialog::delete_selected()
{
    const std::optional<ConnectionInfo> record = selected_record();
    if (!record)
        return;
    const std::string name = connection_name(*record);
    const QString title = QStringLiteral("Delete Connection");
    if (!prompts_.question(this, title,
                           QStringLiteral("Delete the saved connection %1?").arg(qvl::ui::to_display(name))))
        return;
    // The password goes only after the record is gone, so a failed deletion leaves both in place.
    if (!store_.remove(name)) {
        prompts_.error(this, title,
                       QStringLiteral("The connection %1 could not be deleted.").arg(qvl::ui::to_display(name)));
        return;
    }
    passwords_.remove_now(name);
    // The deleted name is not found again, so unless another record bears it the list ends without
    // a selection and the buttons are disabled.
    reload();
}

void ManageConnectionsDialog::test_selected()
{
    std::optional<ConnectionInfo> record = selected_record();
    if (!record || (running_test && running_test->running()))
        return;
    with_password(std::move(*record), test_title, [this](const ConnectionInfo& info) {
        // After an FTPS certificate check this runs inside that check's certificate_trusted(),
        // while running_test still points to it. Overwriting the pointer does not leak the old
        // check, which is deleted through its own finished() connection.
        running_test = new qvl::ui::ConnectionCheck(info, prompts_, this, test_title);
        connect(running_test, &qvl::ui::ConnectionCheck::finished, running_test, &QObject::deleteLater);
        running_test->start();
    });
}

} // namespace qvl::ui
