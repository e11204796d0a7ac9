/*
 * Draws a push button whose label has an emoji font for the part before its first space. Measuring
 * and painting share one cached text layout, so the room asked for fits what is drawn.
 */
#include "ui/widgets/symbol_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace qvl::ui {

SymbolButton::SymbolButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent)
{
}

SymbolButton::~SymbolButton() = default;

const QTextLayout& SymbolButton::layout() const
{
    const QString label = text();
    // Text and font are compared on each call, so changing either needs no explicit reset.
    if (layout_ && label == laid_out_text_ && font() == laid_out_font_)
        return *layout_;
    laid_out_text_ = label;
    laid_out_font_ = font();
    layout_ = std::make_unique<QTextLayout>();
    // Keeps the shaped glyphs for painting; shaping a colour emoji again would decode
    // its bitmap again.
    layout_->setCacheEnabled(true);
    const qsizetype symbol_end = label.indexOf(QLatin1Char(' '));
    QTextCharFormat symbol_format;
    symbol_format.setFontFamilies(QStringList{QStringLiteral("Noto Color Emoji")} + font().families());
    layout_->setText(label);
    layout_->setFont(font());
    // In "✂️ Cut" the space is at index 2, so the format covers the symbol's two UTF-16 units. A
    // label without a space gets an empty range and keeps the button's font throughout.
    layout_->setFormats({{0, static_cast<int>(symbol_end < 0 ? 0 : symbol_end), symbol_format}});
    layout_->beginLayout();
    QTextLine line = layout_->createLine();
    // Only one line is created, so it must be wide enough that the label does not wrap.
    line.setLineWidth(100000);
    layout_->endLayout();
    // A natural width of 60.2 against a plain 55 gives 61 - 55 = 6; the result is negative when
    // the symbol runs narrower.
    extra_width_ = static_cast<int>(std::ceil(line.naturalTextWidth())) - fontMetrics().horizontalAdvance(label);
    return *layout_;
}

QSize SymbolButton::sizeHint() const
{
    // Must run first: it refreshes extra_width_, which is added below.
    layout();
    QSize hint = QPushButton::sizeHint(); // kept by QPushButton until its text, font or style changes
    hint.setWidth(hint.width() + extra_width_);
    return hint;
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text cleared the style paints only the button itself; otherwise the label would
    // appear twice.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QTextLayout& laid_out = layout();
    const QTextLine line = laid_out.lineAt(0);
    const QPointF origin((width() - line.naturalTextWidth()) / 2.0, (height() - line.height()) / 2.0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    laid_out.draw(&painter, origin);
}

} // namespace qvl::ui
