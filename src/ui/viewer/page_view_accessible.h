#pragma once
// What assistive tools read of a FilePageView, which draws its rows itself: the rows on
// the screen as the widget's text, renewed as the page moves.
#include <QAccessibleWidget>

namespace qvl::ui {

class FilePageView;

class PageViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PageViewAccessible(FilePageView* view);
    // Registers the factory that gives every FilePageView this interface.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;

    // QAccessibleTextInterface over the visible rows; nothing can be selected.
    void selection(int index, int* start, int* end) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override;

private:
    FilePageView* view() const;
};

} // namespace qvl::ui
