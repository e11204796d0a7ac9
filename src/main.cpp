// Quorvel's entry: the main window and its event loop, with the remote-support probe
// handed over to run once the window is on the screen.
#include "core/connection/remote_connection.h"
#include "core/platform/diagnostics.h"
#include "ui/app/application.h"
#include "ui/remote/remote_support.h"
#include "ui/app/startup.h"
#include "ui/widgets/user_prompts.h"

#include <cstdlib>
#include <unistd.h>

namespace {

// Decides whether remote connections are supported, and warns when they are not.
bool probe_remote_support()
{
    const bool supported = qvl::ftp_client_available() && qvl::sftp_client_available();
    if (!supported)
        qvl::print_diagnostic("Warning: Remote FTP/SFTP support not available. "
                              "Please install the SSH client library (libssh) for full functionality.");
    return supported;
}

// Qt ends the process with a fatal message when it cannot start, for instance without
// a display; report that as a failed start with status 1 instead of an abort.
void fatal_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        qvl::print_error_line(message.toStdString());
        return;
    }
    qvl::print_application_error(message.toStdString());
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // The probe initialises libcurl, libssh and the TLS library: work the first frame
    // does not need. The window settles it as soon as it is shown, or earlier when a
    // command asks for remote support.
    qvl::ui::defer_remote_support_probe(probe_remote_support);
    // The program takes no command-line arguments; Qt sees only the program name.
    int qt_argc = argc > 0 ? 1 : 0;
    qInstallMessageHandler(fatal_message_handler);
    qvl::ui::QVLApplication app(qt_argc, argv);
    qInstallMessageHandler(nullptr);
    qvl::ui::apply_application_font();
    qvl::ui::QtUserPrompts prompts;
    return qvl::ui::run_main_window(prompts);
}
