#pragma once
// ElidingLabel: a one-line label that shortens its text with "…" to the width it is
// given, with the whole text in its tooltip, so a long message never widens the window.

#include <QLabel>
#include <QString>

namespace qvl::ui {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_text_; }

    // As wide as the whole text when there is room; as narrow as the layout needs.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_elided();
    // The room around the text: the label's margins.
    QSize extra() const;

    Qt::TextElideMode mode_;
    QString full_text_;
};

} // namespace qvl::ui
