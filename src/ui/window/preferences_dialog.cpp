#include "ui/window/preferences_dialog.h"

#include "core/config/qvl_config.h"
#include "jobs/queue/transfer_queue.h"
#include "ui/widgets/user_prompts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qvl::ui {

PreferencesDialog::PreferencesDialog(QVLConfig& config, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent)
    , config_(config)
    , prompts_(prompts)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowModality(Qt::ApplicationModal);
    resize(500, 400);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    auto* notebook = new QTabWidget(this);
    outer->addWidget(notebook);

    // Each tab ends with the same Save button, which saves every tab.
    const auto add_save_button = [this](QWidget* tab, QVBoxLayout* tab_layout) {
        auto* save = new QPushButton(QStringLiteral("Save"), tab);
        save->setAutoDefault(false);
        connect(save, &QPushButton::clicked, this, [this] { save_preferences(); });
        auto* save_row = new QVBoxLayout;
        save_row->setContentsMargins(0, 20, 0, 20);
        save_row->addWidget(save, 0, Qt::AlignHCenter);
        tab_layout->addLayout(save_row);
    };

    auto* general = new QWidget;
    auto* layout = new QVBoxLayout(general);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto add_check = [&](const char* label, bool checked) {
        auto* check = new QCheckBox(QString::fromUtf8(label), general);
        check->setChecked(checked);
        auto* row = new QVBoxLayout;
        row->setContentsMargins(20, 10, 20, 10);
        row->addWidget(check, 0, Qt::AlignLeft);
        layout->addLayout(row);
        return check;
    };
    // Hand-edited values that are not true/false show as the listing reads them.
    show_hidden_files = add_check("Show hidden files", ::show_hidden_files(config_));
    auto_refresh = add_check("Auto refresh directories", is_truthy(config_.get("auto_refresh", true)));

    add_save_button(general, layout);
    layout->addStretch(1);

    notebook->addTab(general, QStringLiteral("General"));

    // The Transfers tab, laid out as the General one: its setting, then Save.
    auto* transfers = new QWidget;
    auto* transfers_layout = new QVBoxLayout(transfers);
    transfers_layout->setContentsMargins(0, 0, 0, 0);
    transfers_layout->setSpacing(0);
    auto* form = new QFormLayout;
    form->setContentsMargins(20, 10, 20, 10);
    connections_per_server = new QSpinBox(transfers);
    connections_per_server->setRange(1, 10);
    connections_per_server->setValue(queue::clamp_connections_per_server(transfer_connections(config_)));
    connections_per_server->setToolTip(
        QStringLiteral("How many files the transfer queue moves at once to or from one server"));
    form->addRow(QStringLiteral("Connections per server:"), connections_per_server);
    transfers_layout->addLayout(form);
    add_save_button(transfers, transfers_layout);
    transfers_layout->addStretch(1);
    notebook->addTab(transfers, QStringLiteral("Transfers"));

    // The Files tab: how Edit opens files.
    auto* files = new QWidget;
    auto* files_layout = new QVBoxLayout(files);
    files_layout->setContentsMargins(0, 0, 0, 0);
    files_layout->setSpacing(0);
    auto* files_form = new QFormLayout;
    files_form->setContentsMargins(20, 10, 20, 10);
    editor = new QLineEdit(QString::fromStdString(editor_command(config_)), files);
    editor->setPlaceholderText(QStringLiteral("the application the desktop opens the file with"));
    editor->setToolTip(QStringLiteral("The program Edit (F4) opens a file in, with its arguments; the file's "
                                      "path is added at the end"));
    files_form->addRow(QStringLiteral("Editor command:"), editor);
    files_layout->addLayout(files_form);
    ask_before_trash = new QCheckBox(QStringLiteral("Ask before moving to the Trash"), files);
    ask_before_trash->setChecked(::ask_before_trash(config_));
    auto* trash_row = new QVBoxLayout;
    trash_row->setContentsMargins(20, 10, 20, 10);
    trash_row->addWidget(ask_before_trash, 0, Qt::AlignLeft);
    files_layout->addLayout(trash_row);
    add_save_button(files, files_layout);
    files_layout->addStretch(1);
    notebook->addTab(files, QStringLiteral("Files"));
}

void PreferencesDialog::save_preferences()
{
    config_.set("show_hidden_files", show_hidden_files->isChecked());
    config_.set("auto_refresh", auto_refresh->isChecked());
    set_transfer_connections(config_, connections_per_server->value());
    set_editor_command(config_, editor->text().trimmed().toStdString());
    set_ask_before_trash(config_, ask_before_trash->isChecked());
    Q_EMIT saved();
    QWidget* owner = parentWidget();
    close();
    prompts_.info(owner, QStringLiteral("Saved"), QStringLiteral("Preferences saved successfully!"));
}

} // namespace qvl::ui
