/*
 * Shows the contents of the Trash in a list and acts on the rows the user selects. reload() is the
 * hub: it fetches the listing, sorts it into items_ and builds one row per item, with the item's
 * index stored in the row. selected() turns the rows back into items through that index, so items_
 * and the rows must be replaced together. Once restoring, deleting or emptying has acted, it ends
 * in reload(), so the list shows what is left even after a partial failure.
 */
#include "ui/trash/trash_window.h"

#include "core/listing/file_info.h"
#include "ui/trash/trash_commands.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvl::ui {

namespace {

// The values are column numbers of list_, so their order must match the header labels set in the
// constructor.
enum Column { NameColumn, OriginColumn, DeletedColumn, SizeColumn };
// Where a row keeps its index into items_: written by reload() and read by selected(), both under
// NameColumn.
constexpr int index_role = Qt::UserRole;

} // namespace

TrashWindow::TrashWindow(std::function<UserPrompts&()> prompts, std::function<void()> changed, QWidget* parent)
    : QDialog(parent), prompts_(std::move(prompts)), changed_(std::move(changed))
{
    setWindowTitle(QStringLiteral("Trash"));
    setObjectName(QStringLiteral("trash_window"));
    // Closing destroys the window, so it must live on the heap, and nobody may keep a plain
    // pointer to it past that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Original Location"), QStringLiteral("Deleted"),
                            QStringLiteral("Size")});
    list_->header()->setSectionResizeMode(OriginColumn, QHeaderView::Stretch);
    layout->addWidget(list_, 1);
    problems_ = new QLabel(this);
    problems_->setWordWrap(true);
    problems_->hide();
    layout->addWidget(problems_);

    auto* buttons = new QHBoxLayout;
    restore_ = new QPushButton(QStringLiteral("Restore"), this);
    delete_ = new QPushButton(QStringLiteral("Delete Permanently"), this);
    auto* empty_button = new QPushButton(QStringLiteral("Empty Trash"), this);
    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(restore_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(empty_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    connect(restore_, &QPushButton::clicked, this, &TrashWindow::restore_selected);
    connect(delete_, &QPushButton::clicked, this, &TrashWindow::delete_selected);
    connect(empty_button, &QPushButton::clicked, this, &TrashWindow::empty);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        restore_->setEnabled(!list_->selectedItems().isEmpty());
        delete_->setEnabled(!list_->selectedItems().isEmpty());
    });
    resize(860, 480);
    // Last, because reload() uses the list, the problem label and both selection buttons.
    reload();
}

void TrashWindow::reload()
{
    trash::TrashListing listing = trash::list_trash();
    items_ = std::move(listing.items);
    // An item without a date compares lower than one with a date, so undated items end up at the
    // bottom.
    std::sort(items_.begin(), items_.end(), [](const trash::TrashItem& a, const trash::TrashItem& b) {
        return a.deletion_date > b.deletion_date; // the latest first
    });
    list_->clear();
    QList<QTreeWidgetItem*> rows;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const trash::TrashItem& item = items_[i];
        auto* row = new QTreeWidgetItem;
        // Split at the last slash: "/home/a/notes.txt" gives the name "notes.txt" and the location
        // "/home/a". Without a slash the whole text is the name and the location stays blank.
        const std::string_view original = item.original_path;
        const auto slash = original.rfind('/');
        row->setText(NameColumn, to_display(original.substr(slash == std::string_view::npos ? 0 : slash + 1)) +
                                     (item.is_dir ? QStringLiteral("/") : QString()));
        row->setText(OriginColumn, to_display(original.substr(0, slash == std::string_view::npos ? 0 : slash)));
        row->setText(DeletedColumn, item.deletion_date
                                        ? QString::fromStdString(format_modified(*item.deletion_date))
                                        : QString());
        row->setText(SizeColumn, size_text(item.size));
        // The index refers to the sorted items_, so the vector must not be reordered after this
        // point.
        row->setData(NameColumn, index_role, static_cast<qulonglong>(i));
        rows.append(row);
    }
    list_->addTopLevelItems(rows);
    list_->resizeColumnToContents(NameColumn);
    QString problems;
    for (const trash::TrashFailure& problem : listing.problems)
        problems += (problems.isEmpty() ? QString() : QStringLiteral("\n")) + to_display(problem.message());
    problems_->setText(problems.isEmpty() ? QString() : QStringLiteral("Left as they are:\n") + problems);
    problems_->setVisible(!problems.isEmpty());
    // The new rows start unselected, and the two buttons need a selection; the handler in the
    // constructor enables them again.
    restore_->setEnabled(false);
    delete_->setEnabled(false);
}

// Returns copies, not references: the callers go on to reload(), which replaces items_.
std::vector<trash::TrashItem> TrashWindow::selected() const
{
    std::vector<trash::TrashItem> chosen;
    for (const QTreeWidgetItem* row : list_->selectedItems())
        chosen.push_back(items_[row->data(NameColumn, index_role).toULongLong()]);
    return chosen;
}

void TrashWindow::restore_selected()
{
    const auto chosen = selected();
    if (chosen.empty())
        return;
    // The prompts are fetched at the moment of use, through the function given to the constructor,
    // which must therefore be set.
    restore_items(chosen, prompts_(), this);
    reload();
    changed_();
}

void TrashWindow::delete_selected()
{
    const auto chosen = selected();
    if (chosen.empty())
        return;
    // One item is named in the question, several are counted. A refusal leaves the Trash and the
    // selection as they were.
    if (!prompts_().cautious_question(this, QStringLiteral("Delete Permanently"),
                                      QStringLiteral("Delete %1 permanently? This cannot be undone.")
                                          .arg(chosen.size() == 1 ? list_->selectedItems().front()->text(NameColumn)
                                                                  : QStringLiteral("%1 items").arg(chosen.size()))))
        return;
    // A failure doesn't stop the loop: the remaining items are still tried, and the messages are
    // gathered into one box.
    QString problems;
    for (const trash::TrashItem& item : chosen)
        if (auto removed = trash::delete_permanently(item); !removed)
            problems += QStringLiteral("\n") + to_display(removed.error().message());
    if (!problems.isEmpty())
        prompts_().error(this, QStringLiteral("Delete Permanently"), QStringLiteral("Not deleted:") + problems);
    reload();
}

void TrashWindow::empty()
{
    // Damaged entries are not in items_, so a Trash that holds nothing else ends here without a
    // question.
    if (items_.empty())
        return;
    if (!prompts_().cautious_question(this, QStringLiteral("Empty Trash"),
                                      QStringLiteral("Delete all %1 items in the Trash permanently? This cannot be "
                                                     "undone.")
                                          .arg(items_.size())))
        return;
    // Each message brings its own leading line break, so the first one starts on a line below the
    // box's heading.
    QString problems;
    for (const trash::TrashFailure& failure : trash::empty_trash())
        problems += QStringLiteral("\n") + to_display(failure.message());
    if (!problems.isEmpty())
        prompts_().error(this, QStringLiteral("Empty Trash"), QStringLiteral("Left in the Trash:") + problems);
    reload();
}

} // namespace qvl::ui
