#include "ui/edit/editor_launch.h"

#include "ui/widgets/user_prompts.h"

#include <QProcess>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

namespace qvl::ui {

std::optional<std::int64_t> open_in_editor(const std::string& path, const std::string& command, UserPrompts& prompts,
                                           const std::function<void(const QString&)>& failed)
{
    if (command.empty()) {
        prompts.open_file(path, [failed] { failed(QStringLiteral("no application could be started for it")); });
        return std::nullopt;
    }
    QStringList arguments = QProcess::splitCommand(QString::fromStdString(command));
    if (arguments.isEmpty()) {
        failed(QStringLiteral("the editor command is empty"));
        return std::nullopt;
    }
    const QString program = arguments.takeFirst();
    // The path goes as one argument, never through a shell.
    arguments << QString::fromStdString(path);
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, QString(), &pid)) {
        failed(QStringLiteral("the editor command %1 could not be started").arg(program));
        return std::nullopt;
    }
    return pid;
}

bool process_running(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    // A detached editor is not our child, but reap it in case the platform made it one.
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace qvl::ui
