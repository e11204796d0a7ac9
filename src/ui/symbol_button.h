#pragma once
// SymbolButton: a push button whose label begins with a symbol, "✂️ Cut" say. The
// symbol is drawn with the colour emoji font first, so a character that text fonts
// also carry (✂ with U+FE0F) still shows in its pictographic form; the rest of the
// label is drawn with the button's own font. text() stays the exact label.

#include <QPushButton>

class QTextLayout;

class SymbolButton : public QPushButton {
public:
    explicit SymbolButton(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void lay_out(QTextLayout& layout) const;
};
