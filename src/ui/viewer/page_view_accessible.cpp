/*
 * Lets assistive tools read the rows a FilePageView has on the screen as plain text. The factory
 * registered by install() wraps such a view, and each query asks the view for its visible text
 * afresh, so nothing is cached here and text offsets hold only until the page moves.
 */
#include "ui/viewer/page_view_accessible.h"

#include "ui/viewer/file_page_view.h"

namespace qvl::ui {

PageViewAccessible::PageViewAccessible(FilePageView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void PageViewAccessible::install()
{
    // Qt keeps a list of factories, so the flag stops each further viewer window from adding this
    // one again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory([](const QString& class_name, QObject* object) -> QAccessibleInterface* {
        if (class_name == QLatin1String("qvl::ui::FilePageView") && object && object->isWidgetType())
            return new PageViewAccessible(static_cast<FilePageView*>(object));
        return nullptr;
    });
}

FilePageView* PageViewAccessible::view() const
{
    return static_cast<FilePageView*>(widget());
}

void* PageViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is a second base class, so the pointer has to be adjusted to it before it
    // becomes void*.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString PageViewAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return view()->visible_text();
    return QAccessibleWidget::text(type);
}

void PageViewAccessible::selection(int, int* start, int* end) const
{
    *start = 0;
    *end = 0;
}

QString PageViewAccessible::text(int start, int end) const
{
    return view()->visible_text().mid(start, end - start);
}

int PageViewAccessible::characterCount() const
{
    return static_cast<int>(view()->visible_text().size());
}

QString PageViewAccessible::attributes(int, int* start, int* end) const
{
    *start = 0;
    *end = characterCount();
    return {};
}

} // namespace qvl::ui
