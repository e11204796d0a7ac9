#include "ui/file_opener.h"

#include <QTimer>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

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
void reap_when_done(pid_t pid)
{
    auto* timer = new QTimer;
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid] {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

void open_with_default_application(const std::string& path, const std::function<void()>& could_not_start)
{
    std::string argument = path;
    if (argument.empty() || argument.front() != '/')
        argument.insert(0, "./");
    std::string program = opener_program();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        if (could_not_start)
            could_not_start();
        return;
    }
    reap_when_done(pid);
}

} // namespace qvl::ui
