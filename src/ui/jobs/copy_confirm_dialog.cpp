#include "ui/jobs/copy_confirm_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/platform.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

CopyConfirmDialog::CopyConfirmDialog(const std::vector<std::string>& sources, const std::string& destination,
                                     bool move, QWidget* parent)
    : QDialog(parent)
    , destination_(destination)
{
    const QString verb = move ? u"Move"_s : u"Copy"_s;
    setWindowTitle(verb);
    setModal(true);
    setMinimumWidth(420);

    const QString what = sources.size() == 1
        ? u"\u201C%1\u201D"_s.arg(to_display(platform::final_component(sources.front())))
        : u"%1 entries"_s.arg(sources.size());
    auto* message = new QLabel(u"%1 %2 to:"_s.arg(verb, what), this);
    message->setTextFormat(Qt::PlainText);
    destination_edit_ = new QLineEdit(destination_.shown(), this);

    auto* buttons = new QDialogButtonBox(this);
    confirm_ = buttons->addButton(verb, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    confirm_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(destination_edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { confirm_->setEnabled(!text.trimmed().isEmpty()); });
    confirm_->setEnabled(!destination_edit_->text().trimmed().isEmpty());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(destination_edit_);
    layout->addWidget(buttons);
}

std::string CopyConfirmDialog::destination() const
{
    return destination_.value(destination_edit_->text());
}

} // namespace qvl::ui
