/*
 * Draws a push button's label itself, with an emoji font family put first for the leading symbol.
 * The size hint and the painting share one layout routine, so the width asked for is the width
 * drawn.
 */
#include "ui/symbol_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <cmath>

SymbolButton::SymbolButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent)
{
}

void SymbolButton::lay_out(QTextLayout& layout) const
{
    const QString label = text();
    // The symbol runs up to the first space: "✂️ Cut" gives 2, one unit for ✂ and one for U+FE0F.
    // Without a space the emoji range has length 0.
    const qsizetype symbol_end = label.indexOf(QLatin1Char(' '));
    QTextCharFormat symbol_format;
    symbol_format.setFontFamilies(QStringList{QStringLiteral("Noto Color Emoji")} + font().families());
    layout.setText(label);
    layout.setFont(font());
    layout.setFormats({{0, static_cast<int>(symbol_end < 0 ? 0 : symbol_end), symbol_format}});
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
}

QSize SymbolButton::sizeHint() const
{
    QSize hint = QPushButton::sizeHint();
    QTextLayout layout;
    lay_out(layout);
    const int drawn = static_cast<int>(std::ceil(layout.lineAt(0).naturalTextWidth()));
    // Swaps the plain text width for the laid out one: hint 80, plain 40, drawn 46 gives 86.
    hint.setWidth(hint.width() + drawn - fontMetrics().horizontalAdvance(text()));
    return hint;
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws only the button; the label follows on top.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    QTextLayout layout;
    lay_out(layout);
    const QTextLine line = layout.lineAt(0);
    const QPointF origin((width() - line.naturalTextWidth()) / 2.0, (height() - line.height()) / 2.0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    layout.draw(&painter, origin);
}
