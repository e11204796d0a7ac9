/*
 * Starts the desktop's opener and returns at once; a timer then collects the finished child.
 */
#include "ui/widgets/file_opener.h"

#include <QTimer>

#include "core/platform/platform.h"

namespace qvl::ui {

const char* opener_program()
{
#ifdef __APPLE__
    return "open";
#else
    return "xdg-open";
#endif
}

namespace {

// Polls the child without blocking until it has exited, then stops.
void reap_when_done(platform::ProcessId process)
{
    // The timer has no parent: it outlives this call, deletes itself once the child has finished,
    // and ticks only while the calling thread runs an event loop.
    auto* timer = new QTimer;
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, process] {
        if (platform::program_finished(process))
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

void open_with_default_application(const std::string& path, const std::function<void()>& could_not_start)
{
    std::string argument = path;
    // "-n.txt" becomes "./-n.txt" and an empty path "./"; "/a" stays as it is.
    if (argument.empty() || argument.front() != '/')
        argument.insert(0, "./");
    const std::optional<platform::ProcessId> process = platform::start_program(opener_program(), argument);
    if (!process) {
        if (could_not_start)
            could_not_start();
        return;
    }
    reap_when_done(*process);
}

} // namespace qvl::ui
