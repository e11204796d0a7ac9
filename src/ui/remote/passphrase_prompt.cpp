#include "ui/remote/passphrase_prompt.h"

#include "ui/widgets/native_text.h"
#include "ui/remote/password_store.h"
#include "ui/widgets/user_prompts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>

namespace qvl::ui {
namespace {

const QString title = QStringLiteral("Key Passphrase");

struct Typed {
    std::string passphrase;
    bool keep = false;
};

// The real prompt: masked entry and the keep choice. Scripted prompts (tests) answer
// through text() and never keep.
std::optional<Typed> ask(UserPrompts& prompts, QWidget* parent, const QString& label)
{
    if (!dynamic_cast<QtUserPrompts*>(&prompts)) {
        const std::optional<QString> answer = prompts.text(parent, title, label);
        if (!answer)
            return std::nullopt;
        return Typed{to_native(*answer), false};
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(label));
    auto* entry = new QLineEdit;
    entry->setEchoMode(QLineEdit::Password);
    layout->addWidget(entry);
    auto* keep = new QCheckBox(QStringLiteral("Keep the passphrase in the system's secret store"));
    layout->addWidget(keep);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return Typed{to_native(entry->text()), keep->isChecked()};
}

} // namespace

std::string passphrase_store_name(const std::string& key_file)
{
    return "ssh-key:" + key_file;
}

PassphraseQuestion make_passphrase_question(std::function<UserPrompts&()> prompts, PasswordStore& passwords,
                                            QPointer<QWidget> parent)
{
    return [prompts = std::move(prompts), &passwords, parent](const std::string& key_file) {
        std::optional<std::string> passphrase;
        const auto on_gui_thread = [&] {
            if (!parent)
                return;
            const std::string name = passphrase_store_name(key_file);
            PasswordStore::Lookup stored = passwords.read_now(name);
            if (stored.status == PasswordStore::Status::ok) {
                passphrase = std::move(stored.password);
                return;
            }
            const QString label = QStringLiteral("Passphrase for the key %1:").arg(to_display(key_file));
            std::optional<Typed> typed = ask(prompts(), parent, label);
            if (!typed)
                return;
            if (typed->keep)
                passwords.write_now(name, typed->passphrase);
            passphrase = std::move(typed->passphrase);
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            on_gui_thread();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), on_gui_thread, Qt::BlockingQueuedConnection);
        return passphrase;
    };
}

} // namespace qvl::ui
