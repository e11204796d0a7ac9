/*
 * Wraps Qt's Fusion style so that the two toolbar extension icons are loaded only when something
 * is asked of them. standardIcon() hands out an icon with a deferred engine for those two and
 * leaves the others to the proxied style. The engine fetches the real icon through real() on first
 * use, keeps it and forwards the calls to it.
 */
#include "ui/widgets/application_style.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>

#include <optional>

namespace qvl::ui {
namespace {

// An icon that asks the style for the real one the first time anything about it is
// wanted, and answers from it from then on.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return real().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return real().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return real().availableSizes(mode, state);
    }
    // Even this question loads the real icon, as only the style knows whether it has one.
    bool isNull() override { return real().isNull(); }
    QIconEngine* clone() const override
    {
        auto* copy = new DeferredIconEngine(style_, which_);
        // A copy takes over an icon that is already loaded, so it need not ask the style again.
        copy->icon_ = icon_;
        return copy;
    }
    QString key() const override { return QStringLiteral("qvl-deferred"); }

private:
    const QIcon& real()
    {
        // The style may be gone by now, in which case the QPointer is null and an empty icon is
        // kept for good.
        if (!icon_)
            icon_ = style_ ? style_->standardIcon(which_) : QIcon();
        return *icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    std::optional<QIcon> icon_;
};

class ApplicationStyle final : public QProxyStyle {
public:
    explicit ApplicationStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new DeferredIconEngine(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

QStyle* make_application_style()
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    // The proxy takes ownership of the Fusion style. Callers must expect null when Qt cannot
    // create it.
    return fusion ? new ApplicationStyle(fusion) : nullptr;
}

} // namespace qvl::ui
