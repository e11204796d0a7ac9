#include "ui/panel/panel_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace qvl::ui {
namespace {

// Draws the cursor's row as the selection bar and the marked rows with a bold name in
// the marker colour. The view's own selection look would make a mark and the cursor
// the same, and grey both out without the focus.
class MarkDelegate : public QStyledItemDelegate {
public:
    explicit MarkDelegate(QTreeView* view)
        : QStyledItemDelegate(view)
        , view_(view)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool marked = option->state & QStyle::State_Selected;
        const QModelIndex cursor = view_->currentIndex();
        const bool on_cursor = cursor.isValid() && cursor.row() == index.row();
        option->state &= ~QStyle::State_HasFocus;
        if (on_cursor) {
            option->state |= QStyle::State_Selected;
            // The bar keeps its colour when the window or the list is not focused.
            for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
                option->palette.setColor(QPalette::Inactive, role, option->palette.color(QPalette::Active, role));
        } else {
            option->state &= ~QStyle::State_Selected;
        }
        if (!marked)
            return;
        option->font.setBold(true);
        // On the bar the mark is a light colour, so that it reads on the highlight.
        option->palette.setColor(QPalette::Text, PanelListView::marker_color());
        option->palette.setColor(QPalette::HighlightedText, QColor(255, 214, 64));
    }

private:
    QTreeView* view_;
};

bool moves_cursor(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

PanelListView::PanelListView(QWidget* parent)
    : QTreeView(parent)
{
    setItemDelegate(new MarkDelegate(this));
}

QColor PanelListView::marker_color()
{
    return QColor(200, 30, 30);
}

QSize PanelListView::sizeHint() const
{
    constexpr int rows = 20;
    QSize hint = QTreeView::sizeHint();
    const int row_height = fontMetrics().height() + 4;
    hint.setHeight(row_height * rows + 2 * frameWidth() + 24);
    return hint;
}

void PanelListView::set_cursor_row(int row)
{
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid())
        return;
    // Through the view, so that a range marked with Shift next starts here.
    cursor_only_ = true;
    setCurrentIndex(index);
    cursor_only_ = false;
    scrollTo(index);
}

void PanelListView::unmark_all()
{
    selectionModel()->clearSelection();
}

QItemSelectionModel::SelectionFlags PanelListView::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    if (cursor_only_) {
        // Shift with a move marks from where the move began; a plain move, typing
        // included (which arrives without an event), leaves the marks alone.
        const bool shift = event && event->type() == QEvent::KeyPress
                           && (static_cast<const QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
        if (!shift)
            return QItemSelectionModel::NoUpdate;
    }
    return QTreeView::selectionCommand(index, event);
}

void PanelListView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Insert) {
        toggle_mark(true);
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Space) {
        toggle_mark(false);
        if (currentIndex().isValid())
            Q_EMIT space_pressed(currentIndex().row());
        return;
    }
    if ((modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_A)
        || (event->key() == Qt::Key_Minus && (event->modifiers() & Qt::KeypadModifier))) {
        unmark_all();
        return;
    }
    const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint()
                       && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    cursor_only_ = moves_cursor(event->key()) || typed;
    QTreeView::keyPressEvent(event);
    cursor_only_ = false;
}

void PanelListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            Q_EMIT middle_clicked(index.row());
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void PanelListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // The bar spans the row: both rows are drawn again in full, not only the cell.
    if (previous.isValid())
        viewport()->update(visualRect(previous).adjusted(-width(), 0, width(), 0));
    if (current.isValid())
        viewport()->update(visualRect(current).adjusted(-width(), 0, width(), 0));
}

void PanelListView::toggle_mark(bool move_down)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    const QModelIndex next = current.sibling(current.row() + 1, 0);
    if (move_down && next.isValid())
        set_cursor_row(next.row());
    else
        viewport()->update();
}

} // namespace qvl::ui
