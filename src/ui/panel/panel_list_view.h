#pragma once
// PanelListView: a panel's list, where the cursor (the current row) and the marks (the
// selected rows) are two things, as in a two-panel manager. The arrows, Page Up/Down,
// Home/End and typing move the cursor and keep the marks; Insert marks the cursor's
// row and moves down, Space marks it in place; Shift with a move marks the rows passed
// over; Ctrl+A marks all, Ctrl+Shift+A and the keypad's minus unmark all. The mouse
// selects as a list does: a click selects its row alone, Ctrl toggles, Shift a range.
// The cursor is drawn as a bar and marked rows with a bold name in the marker colour,
// with or without the focus.

#include <QTreeView>

namespace qvl::ui {

class PanelListView : public QTreeView {
    Q_OBJECT
public:
    explicit PanelListView(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Moves the cursor to `row` without touching the marks.
    void set_cursor_row(int row);
    void unmark_all();

    static QColor marker_color();

Q_SIGNALS:
    // Space on a row, after its mark was toggled.
    void space_pressed(int row);
    // A middle click on a row.
    void middle_clicked(int row);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void toggle_mark(bool move_down);

    // True while the cursor moves without marking: what it reaches is not selected.
    bool cursor_only_ = false;
};

} // namespace qvl::ui
