// Quorvel's entry: the remote-support probe, then the main window and its event loop.
#include "core/remote_connection.h"
#include "ui/application.h"
#include "ui/startup.h"
#include "ui/user_prompts.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

// Decides REMOTE_SUPPORT once, before anything else, and warns when it is missing.
void probe_remote_support()
{
    REMOTE_SUPPORT = qvl::ftp_client_available() && qvl::sftp_client_available();
    if (!REMOTE_SUPPORT)
        std::cout << "Warning: Remote FTP/SFTP support not available. "
                     "Please install the SSH client library (libssh) for full functionality."
                  << std::endl;
}

// Qt ends the process with a fatal message when it cannot start, for instance without
// a display; report that as a failed start with status 1 instead of an abort.
void fatal_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        std::cerr << message.toStdString() << std::endl;
        return;
    }
    std::cout << "Application error: " << message.toStdString() << std::endl;
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    probe_remote_support();
    // The program takes no command-line arguments; Qt sees only the program name.
    int qt_argc = argc > 0 ? 1 : 0;
    qInstallMessageHandler(fatal_message_handler);
    QVLApplication app(qt_argc, argv);
    qInstallMessageHandler(nullptr);
    qvl::ui::apply_application_font();
    QtUserPrompts prompts;
    return qvl::ui::run_main_window(prompts);
}
