#pragma once
// The conversations every connection command has with the user: whether to trust a
// host key or certificate not vouched for, and a connection test that runs on a worker thread with a
// progress box and Cancel, so a silent server never freezes the window.

#include "core/connection/remote_connection.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

namespace qvl::ui {

class UserPrompts;

// Puts a server's identity to the user: for an SSH host key a yes/no box that names
// the host and its key's "SHA256:" fingerprint; for a TLS certificate the boxes of
// ask_certificate.
bool ask_host_key(UserPrompts& prompts, QWidget* parent, const PeerIdentity& peer);

// One connection test: connects, lists the folder the session starts in and
// disconnects on its own thread, while a window-modal box over `parent` says what is
// going on and offers Cancel. The outcome comes in a box titled `title`:
// "Connection to {host} succeeded: {count} entries" or the failure's own description.
// Cancel closes the progress box at once, shuts the connection's sockets down where the
// connection can be aborted, and no outcome is shown.
//
// With Scope::certificate the test goes only as far as the server's certificate (FTPS,
// RemoteConnection::check_certificate), for a password not yet asked: a certificate
// that passes, or that the user trusts, ends it with certificate_trusted() and no box;
// a failure is shown as above.
class ConnectionCheck : public QObject {
    Q_OBJECT
public:
    enum class Scope { listing, certificate };
    ConnectionCheck(ConnectionInfo info, UserPrompts& prompts, QWidget* parent, QString title,
                    Scope scope = Scope::listing);
    // Cancels a test still running.
    ~ConnectionCheck() override;

    void start();
    void cancel();
    bool running() const { return running_; }
    // The box shown while the test runs; null otherwise.
    QProgressDialog* progress_box() const;

    // Worker threads of all tests that have not ended yet, cancelled ones included: a
    // cancelled test's thread ends on its own time-out, its result dropped.
    static int threads_running();

Q_SIGNALS:
    // A certificate check passed; comes just before finished().
    void certificate_trusted();
    // The test ended: its outcome box was dismissed, or it was cancelled.
    void finished();

private:
    struct Worker;
    void report(bool connected, std::size_t count, const std::string& failure);
    void close_progress();

    ConnectionInfo info_;
    UserPrompts& prompts_;
    QPointer<QWidget> parent_;
    QString title_;
    Scope scope_;
    QPointer<QProgressDialog> progress_;
    std::shared_ptr<Worker> worker_;
    bool running_ = false;
};

} // namespace qvl::ui
