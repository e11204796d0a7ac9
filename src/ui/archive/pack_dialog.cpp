/*
 * Asks for the format and file name of a new archive and keeps the two in step. The constructor
 * proposes a name that ends in the first format's extension and remembers that extension. Each
 * change of format takes the remembered extension off the name, puts the new one on and remembers
 * it in turn. The caller reads format() and file_name() once the dialog is accepted.
 */
#include "ui/archive/pack_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvl::ui {
namespace {

// The order here is the order in the format box, and format() uses the box's index to look up this
// array, so the two must match. The first entry is the default.
constexpr archive::PackFormat formats[] = {archive::PackFormat::zip, archive::PackFormat::tar_gz,
                                           archive::PackFormat::tar_xz, archive::PackFormat::tar_zst};

QString extension_of(archive::PackFormat format)
{
    return QString::fromLatin1(archive::pack_extension(format));
}

} // namespace

PackDialog::PackDialog(const QString& base_name, const QString& destination, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pack"));
    setObjectName(QStringLiteral("pack_dialog"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("pack_format"));
    // mid(1) leaves out the extension's first character, so ".zip" would be listed as "zip".
    for (const auto format : formats)
        format_->addItem(extension_of(format).mid(1));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("pack_name"));
    extension_ = extension_of(formats[0]);
    name_->setText(base_name + extension_);
    // The name without its extension is selected, ready to be typed over.
    name_->setSelection(0, static_cast<int>(base_name.size()));
    form->addRow(QStringLiteral("Format:"), format_);
    form->addRow(QStringLiteral("Name:"), name_);
    auto* into = new QLabel(destination, this);
    into->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Into:"), into);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Pack"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the box is filled: adding the first item already changes the current
    // index, and format_changed() needs name_ and extension_ to be set.
    connect(format_, &QComboBox::currentIndexChanged, this, &PackDialog::format_changed);
    // A name of nothing but spaces counts as empty and disables Pack.
    connect(name_, &QLineEdit::textChanged, this,
            [buttons](const QString& text) { buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty()); });
}

void PackDialog::format_changed()
{
    // The box already stands on the new format here, while extension_ still holds the old one.
    const QString next = extension_of(format());
    QString name = name_->text();
    // Going from ".zip" to ".tar.gz", "photos.zip" and "photos" both become "photos.tar.gz".
    // Letter case is ignored, so "photos.ZIP" doesn't end up with two extensions.
    if (name.endsWith(extension_, Qt::CaseInsensitive))
        name.chop(extension_.size());
    name_->setText(name + next);
    extension_ = next;
}

archive::PackFormat PackDialog::format() const
{
    const int index = format_->currentIndex();
    // The index is -1 when nothing is selected; the first format stands in for it.
    return index >= 0 && index < static_cast<int>(std::size(formats)) ? formats[index] : formats[0];
}

QString PackDialog::file_name() const
{
    return name_->text();
}

} // namespace qvl::ui
