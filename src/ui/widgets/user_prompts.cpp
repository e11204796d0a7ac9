/*
 * Asks and tells the user things through Qt's modal dialogs. Each dialog blocks its caller in a
 * nested event loop until it is closed, and the result is then turned into a plain value.
 * Cancelling a text prompt gives nothing, while accepting an empty field gives an empty text, so
 * callers can tell the two apart. Opening a file is the exception: it hands the path to the opener
 * and does not wait.
 */
#include "ui/widgets/user_prompts.h"

#include "ui/widgets/file_opener.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qvl::ui {

void QtUserPrompts::info(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void QtUserPrompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    // A warning may carry what the user has to take elsewhere, such as an address, so
    // its text is selectable whatever the style's default.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void QtUserPrompts::error(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

bool QtUserPrompts::question(QWidget* parent, const QString& title, const QString& text)
{
    // Only Yes counts as consent; closing the box with Escape gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

bool QtUserPrompts::cautious_question(QWidget* parent, const QString& title, const QString& text)
{
    // The last argument makes No the default button, so pressing Enter at once declines.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

std::optional<int> QtUserPrompts::choice(QWidget* parent, const QString& title, const QString& text,
                                         const QStringList& buttons, int fallback)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Filled in the order of the labels, so a button's position here is the index to return.
    QList<QAbstractButton*> added;
    for (const QString& label : buttons)
        added.append(box.addButton(label, QMessageBox::ActionRole));
    // A fallback outside the list, -1 for example, leaves the default and escape buttons to Qt.
    // The cast below holds because addButton with a label creates a QPushButton.
    if (fallback >= 0 && fallback < added.size()) {
        box.setDefaultButton(static_cast<QPushButton*>(added[fallback]));
        box.setEscapeButton(added[fallback]);
    }
    box.exec();
    const auto index = added.indexOf(box.clickedButton());
    // indexOf gives -1 when the box closed without one of the added buttons being clicked.
    if (index < 0)
        return std::nullopt;
    return static_cast<int>(index);
}

std::optional<QString> QtUserPrompts::edit_text(QWidget* parent, const QString& title, const QString& label,
                                                const QString& initial)
{
    // The returned text is empty both on Cancel and for an accepted empty field; only this flag
    // separates them.
    bool accepted = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &accepted);
    if (!accepted)
        return std::nullopt;
    return answer;
}

namespace {

// F2 in the field of a rename selects the whole name, after the name alone.
class SelectAllOnF2 : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
            // The cast relies on the filter being installed on line edits only. Returning true
            // consumes the key, so the field does not handle it as well.
            static_cast<QLineEdit*>(watched)->selectAll();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

std::optional<QString> QtUserPrompts::edit_name(QWidget* parent, const QString& title, const QString& label,
                                                const QString& initial, int selected)
{
    // The dialog lives on the stack and owns its widgets, so the field's text has to be read
    // before this function returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(label, &dialog));
    auto* field = new QLineEdit(initial, &dialog);
    field->setObjectName(QStringLiteral("name_field"));
    // The filter is a child of the field it watches and is deleted with it.
    field->installEventFilter(new SelectAllOnF2(field));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // At least 360 pixels wide, which leaves room for a longer name than the size hint alone
    // would.
    dialog.resize(std::max(dialog.sizeHint().width(), 360), dialog.sizeHint().height());
    // The field selects all of its text when it takes the focus; the selection is set
    // once the dialog is shown.
    QTimer::singleShot(0, field, [field, selected] { field->setSelection(0, selected); });
    // exec runs the event loop in which the zero timer above fires. With "report.txt" and 6
    // selected, typing then replaces "report" and keeps the extension.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

std::optional<QString> QtUserPrompts::text(QWidget* parent, const QString& title, const QString& label)
{
    bool accepted = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &accepted);
    if (!accepted)
        return std::nullopt;
    return answer;
}

QString QtUserPrompts::folder(QWidget* parent, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, QString(), start);
}

void QtUserPrompts::open_file(const std::string& path, std::function<void()> could_not_start)
{
    // If the opener cannot be started, the callback runs before this call returns, on the caller's
    // thread; a failure after the start is not reported.
    qvl::ui::open_with_default_application(path, std::move(could_not_start));
}

} // namespace qvl::ui
