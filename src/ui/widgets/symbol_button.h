#pragma once
// SymbolButton: a push button whose label begins with a symbol, "✂️ Cut" say. The
// symbol is drawn with the colour emoji font first, so a character that text fonts
// also carry (✂ with U+FE0F) still shows in its pictographic form; the rest of the
// label is drawn with the button's own font. text() stays the exact label.
//
// The laid-out label and its width are kept until the label or the font changes:
// shaping a colour emoji decodes its bitmap, and layouts ask for size hints many times.

#include <QPushButton>
#include <QTextLayout>

#include <memory>

namespace qvl::ui {

class SymbolButton : public QPushButton {
public:
    explicit SymbolButton(const QString& label, QWidget* parent = nullptr);
    ~SymbolButton() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The label laid out in one line, made again when the label or the font has changed.
    const QTextLayout& layout() const;

    mutable std::unique_ptr<QTextLayout> layout_;
    mutable QString laid_out_text_;
    mutable QFont laid_out_font_;
    // How much wider the label is drawn than QPushButton measures it in the plain font.
    mutable int extra_width_ = 0;
};

} // namespace qvl::ui
