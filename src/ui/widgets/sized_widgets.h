#pragma once
// Widgets whose requested size is given in characters or rows, as layouts ask for it.

#include <QLineEdit>
#include <QTreeView>

namespace qvl::ui {

// A single-line entry that asks for room for `chars` average characters.
class SizedLineEdit : public QLineEdit {
public:
    explicit SizedLineEdit(int chars, QWidget* parent = nullptr)
        : QLineEdit(parent)
        , chars_(chars)
    {
    }
    QSize sizeHint() const override
    {
        QSize hint = QLineEdit::sizeHint();
        hint.setWidth(fontMetrics().averageCharWidth() * chars_ + 12);
        return hint;
    }

private:
    int chars_;
};

// A tree view used as a flat list that asks for room for `rows` rows.
class SizedListView : public QTreeView {
public:
    explicit SizedListView(int rows, QWidget* parent = nullptr)
        : QTreeView(parent)
        , rows_(rows)
    {
    }
    QSize sizeHint() const override
    {
        QSize hint = QTreeView::sizeHint();
        const int row_height = fontMetrics().height() + 4;
        hint.setHeight(row_height * rows_ + 2 * frameWidth() + 24);
        return hint;
    }

private:
    int rows_;
};

} // namespace qvl::ui
