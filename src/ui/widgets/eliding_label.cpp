#include "ui/widgets/eliding_label.h"

#include <QFontMetrics>

namespace qvl::ui {
namespace {

// The label has one line: a line break in a message shows as a space.
QString one_line(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::set_full_text(const QString& text)
{
    if (text == full_text_)
        return;
    full_text_ = text;
    updateGeometry();
    show_elided();
}

QSize ElidingLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(one_line(full_text_)) + extra().width(), minimumSizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const
{
    // One line high even while the label is too narrow to show a letter.
    return {0, fontMetrics().height() + extra().height()};
}

QSize ElidingLabel::extra() const
{
    const QMargins margins = contentsMargins();
    return {2 * margin() + margins.left() + margins.right(), 2 * margin() + margins.top() + margins.bottom()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    show_elided();
}

void ElidingLabel::show_elided()
{
    const QString line = one_line(full_text_);
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(line, mode_, room);
    QLabel::setText(shown);
    setToolTip(shown == full_text_ ? QString() : full_text_);
}

} // namespace qvl::ui
