#include "ui/app/after_first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace qvl::ui {

namespace {

// A top-level widget is painted into the window's back buffer and the buffer is
// flushed to the screen in the same synchronous pass; work queued from the first
// paint event therefore runs after the first frame is on the screen.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(QWidget* window, std::function<void()> work)
        : QObject(window)
        , work_(std::move(work))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == parent()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(work_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> work_;
};

} // namespace

void after_first_frame(QWidget* window, std::function<void()> work)
{
    new FirstPaintWatcher(window, std::move(work));
}

} // namespace qvl::ui
