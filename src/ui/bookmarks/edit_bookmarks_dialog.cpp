/*
 * Edits a private copy of the bookmarks, with a list widget showing their names. Row n of the
 * widget stands for element n of bookmarks_, and every operation relies on that. Removing and
 * moving change the vector first and then rebuild the widget through fill(); renaming happens in
 * the widget and is copied back to the vector. The buttons are enabled anew whenever the current
 * row changes or the list is rebuilt. The vector changes even if the dialog is cancelled, so the
 * caller must check the result before taking it.
 */
#include "ui/bookmarks/edit_bookmarks_dialog.h"

#include "ui/widgets/native_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvl::ui {

EditBookmarksDialog::EditBookmarksDialog(std::vector<config::Bookmark> bookmarks, QWidget* parent)
    : QDialog(parent)
    , bookmarks_(std::move(bookmarks))
{
    setWindowTitle(QStringLiteral("Edit Bookmarks"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    const auto add_button = [&](const char* label) {
        auto* button = new QPushButton(QString::fromUtf8(label), this);
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then
        // press one of these instead of OK.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    rename_ = add_button("Rename");
    up_ = add_button("Move Up");
    down_ = add_button("Move Down");
    remove_ = add_button("Remove");
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    resize(520, 360);

    connect(rename_, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = list_->currentItem())
            list_->editItem(item);
    });
    connect(up_, &QPushButton::clicked, this, [this] { move_current(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { move_current(1); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const int row = list_->currentRow();
        if (row < 0)
            return;
        bookmarks_.erase(bookmarks_.begin() + row);
        // The selection stays at the same row, or moves up if the last was removed: taking row 2
        // of three gives min(2, 1) = 1. Removing the only bookmark gives min(0, -1) = -1, which
        // selects nothing.
        fill(std::min(row, static_cast<int>(bookmarks_.size()) - 1));
    });
    // Runs when the user finishes editing a name; fill() blocks the signal while it builds the
    // rows.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        const QString name = item->text().trimmed();
        if (row < 0 || row >= static_cast<int>(bookmarks_.size()))
            return;
        if (name.isEmpty()) { // an empty name keeps the old one
            // Putting the old name back would itself emit itemChanged and enter this handler
            // again.
            const QSignalBlocker quiet(list_);
            item->setText(to_display(bookmarks_[static_cast<std::size_t>(row)].name));
            return;
        }
        bookmarks_[static_cast<std::size_t>(row)].name = name.toStdString();
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { update_buttons(); });
    fill(bookmarks_.empty() ? -1 : 0);
}

void EditBookmarksDialog::fill(int current)
{
    // Creating items and setting their flags and tooltips would otherwise send change signals
    // while the widget and the vector don't match yet.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const config::Bookmark& bookmark : bookmarks_) {
        auto* item = new QListWidgetItem(to_display(bookmark.name), list_);
        // List items are not editable by default in this way; without the flag neither a
        // double-click nor Rename would open the editor.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setToolTip(bookmark.connection.empty()
                             ? to_display(bookmark.path)
                             : to_display(bookmark.connection) + QStringLiteral(":") + to_display(bookmark.path));
    }
    list_->setCurrentRow(current);
    // The row change above was silent because of the blocker, so the buttons must be updated by
    // hand.
    update_buttons();
}

void EditBookmarksDialog::move_current(int step)
{
    const int row = list_->currentRow();
    const int target = row + step;
    // Without a current row, or at either end, nothing moves: row 0 with step -1 gives target -1.
    if (row < 0 || target < 0 || target >= static_cast<int>(bookmarks_.size()))
        return;
    std::swap(bookmarks_[static_cast<std::size_t>(row)], bookmarks_[static_cast<std::size_t>(target)]);
    // Selecting the target row keeps the moved bookmark current, so repeated clicks carry it
    // further.
    fill(target);
}

void EditBookmarksDialog::update_buttons()
{
    const int row = list_->currentRow();
    const int count = static_cast<int>(bookmarks_.size());
    rename_->setEnabled(row >= 0);
    remove_->setEnabled(row >= 0);
    up_->setEnabled(row > 0);
    // Of three rows, row 2 is the last: 2 + 1 < 3 is false, so it cannot move down. With no
    // current row (-1) all four buttons are disabled.
    down_->setEnabled(row >= 0 && row + 1 < count);
}

} // namespace qvl::ui
