/*
 * Puts the host key question to the user and runs a complete trial connection. The test connects,
 * counts the entries of the starting folder and disconnects, all within the call, and shows one
 * box with the result. The key question can come up in the middle of connecting.
 */
#include "ui/connection_test.h"

#include "ui/observable_text.h"
#include "ui/user_prompts.h"

#include <QApplication>

namespace qvl::ui {

bool ask_host_key(UserPrompts& prompts, QWidget* parent, const std::string& host, const std::string& fingerprint)
{
    return prompts.question(parent, QStringLiteral("Unknown Host Key"),
                            QStringLiteral("The host %1 is not known yet.\nIts key fingerprint is %2.\n\n"
                                           "Do you trust this host and want to connect?")
                                .arg(to_display(host), QString::fromStdString(fingerprint)));
}

void test_connection_and_report(const ConnectionInfo& info, UserPrompts& prompts, QWidget* parent,
                                const QString& title)
{
    RemoteConnection connection(info);
    // Capturing by reference works because the connection is a local object and ends with this
    // call.
    connection.set_host_key_question([&](const std::string& host, const std::string& fingerprint) {
        return ask_host_key(prompts, parent, host, fingerprint);
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool connected = connection.connect();
    std::size_t count = 0;
    // Without a known home directory the root is listed.
    if (connected)
        count = connection.list_directory(connection.home_directory().value_or("/")).size();
    // Read before disconnecting, so that the text kept is that of the connecting or listing.
    const std::string failure = connection.last_error();
    connection.disconnect();
    QApplication::restoreOverrideCursor();

    const QString host = to_display(info.host.value_or(""));
    // Being connected is not enough: an error left by the listing also counts as a failure, as a
    // count of 0 alone could be an empty folder.
    if (connected && failure.empty())
        prompts.info(parent, title, QStringLiteral("Connection to %1 succeeded: %2 entries").arg(host).arg(count));
    else
        prompts.error(parent, title, QStringLiteral("Connection to %1 failed: %2").arg(host, to_display(failure)));
}

} // namespace qvl::ui
