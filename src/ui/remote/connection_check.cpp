#include "ui/remote/connection_check.h"

#include "ui/widgets/native_text.h"
#include "ui/remote/certificate_question.h"
#include "ui/remote/remote_support.h"
#include "ui/widgets/user_prompts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProgressDialog>

#include <atomic>
#include <thread>

namespace qvl::ui {
namespace {

std::atomic<int> live_threads{0};

// Shuts the connection's sockets down from this thread, so its network call ends at
// once, on connections that can be aborted; others end on their own time-out.
template <typename Connection>
void abort_network_call(Connection& connection)
{
    if constexpr (requires { connection.abort(); })
        connection.abort();
}

} // namespace

bool ask_host_key(UserPrompts& prompts, QWidget* parent, const PeerIdentity& peer)
{
    if (peer.kind == PeerIdentity::Kind::certificate)
        return ask_certificate(prompts, parent, peer);
    return prompts.question(parent, QStringLiteral("Unknown Host Key"),
                            QStringLiteral("The host %1 is not known yet.\nIts key fingerprint is %2.\n\n"
                                           "Do you trust this host and want to connect?")
                                .arg(to_display(peer.host), QString::fromStdString(peer.fingerprint)));
}

// What the test's thread shares with the GUI: the connection, which lives as long as
// the thread needs it even when the test object is gone, and the cancel mark.
struct ConnectionCheck::Worker {
    explicit Worker(const ConnectionInfo& info) : connection(info) {}
    RemoteConnection connection;
    std::atomic<bool> cancelled{false};
};

ConnectionCheck::ConnectionCheck(ConnectionInfo info, UserPrompts& prompts, QWidget* parent, QString title,
                                 Scope scope)
    : QObject(parent)
    , info_(std::move(info))
    , prompts_(prompts)
    , parent_(parent)
    , title_(std::move(title))
    , scope_(scope)
{
}

ConnectionCheck::~ConnectionCheck()
{
    cancel();
}

void ConnectionCheck::start()
{
    settle_remote_support(); // the connection below reads REMOTE_SUPPORT
    if (running_)
        return;
    running_ = true;
    worker_ = std::make_shared<Worker>(info_);

    // A host key or certificate not vouched for is asked on the GUI thread while the worker waits; a
    // test that is gone or cancelled by then answers no.
    QPointer<ConnectionCheck> self(this);
    Worker* worker = worker_.get();
    worker_->connection.set_host_key_question([self, worker](const PeerIdentity& peer) {
        bool accepted = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                accepted = self && !worker->cancelled
                    && ask_host_key(self->prompts_, self->progress_ ? static_cast<QWidget*>(self->progress_)
                                                                    : self->parent_.data(),
                                    peer);
            },
            Qt::BlockingQueuedConnection);
        return accepted;
    });

    progress_ = new QProgressDialog(parent_);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setWindowTitle(title_);
    progress_->setLabelText(QStringLiteral("Connecting to %1...").arg(to_display(info_.host.value_or(""))));
    progress_->setCancelButtonText(QStringLiteral("Cancel"));
    progress_->setRange(0, 0); // busy: how long a server takes is not known
    progress_->setMinimumDuration(0);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, [this] { cancel(); });
    progress_->open();

    // The thread keeps the worker alive and touches the GUI only through queued calls
    // that check the test is still there. Every network wait of the connection is
    // bounded by its time-outs, so the thread always ends.
    ++live_threads;
    std::thread([self, worker_alive = worker_, scope = scope_] {
        Worker& w = *worker_alive;
        bool connected = false;
        std::size_t count = 0;
        std::string failure;
        if (!w.cancelled && scope == Scope::certificate) {
            const auto checked = w.connection.check_certificate();
            connected = checked.has_value();
            if (!checked)
                failure = checked.error().description;
        } else if (!w.cancelled) {
            const auto opened = w.connection.open();
            connected = opened.has_value();
            if (!opened) {
                failure = opened.error().description;
            } else if (!w.cancelled) {
                const auto listing = w.connection.list(w.connection.home_directory().value_or("/"));
                if (listing)
                    count = listing->size();
                else
                    failure = listing.error().description;
            }
        }
        w.connection.disconnect();
        // After a cancel at exit the application may be gone; nobody waits then.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [self, worker_alive, connected, count, failure] {
                if (self && self->worker_ == worker_alive && !worker_alive->cancelled)
                    self->report(connected, count, failure);
            });
        }
        --live_threads;
    }).detach();
}

QProgressDialog* ConnectionCheck::progress_box() const
{
    return progress_;
}

int ConnectionCheck::threads_running()
{
    return live_threads.load();
}

void ConnectionCheck::cancel()
{
    if (!running_)
        return;
    running_ = false;
    worker_->cancelled = true;
    abort_network_call(worker_->connection);
    worker_.reset();
    close_progress();
    Q_EMIT finished();
}

void ConnectionCheck::close_progress()
{
    if (progress_) {
        progress_->disconnect(this);
        progress_->close();
    }
    progress_ = nullptr;
}

void ConnectionCheck::report(bool connected, std::size_t count, const std::string& failure)
{
    running_ = false;
    worker_.reset();
    close_progress();
    const QString host = to_display(info_.host.value_or(""));
    if (scope_ == Scope::certificate && connected) {
        Q_EMIT certificate_trusted();
        Q_EMIT finished();
        return;
    }
    if (connected && failure.empty())
        prompts_.info(parent_, title_, QStringLiteral("Connection to %1 succeeded: %2 entries").arg(host).arg(count));
    else
        prompts_.error(parent_, title_, QStringLiteral("Connection to %1 failed: %2").arg(host, to_display(failure)));
    Q_EMIT finished();
}

} // namespace qvl::ui
