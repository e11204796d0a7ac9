#include "ui/remote/remote_browser.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/platform/diagnostics.h"

namespace qvl::ui {

// The state the worker thread shares with the browser. The worker keeps it alive, so a
// worker that outlives its browser (a call stuck past the grace time) touches nothing
// that is gone.
struct RemoteBrowser::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool finished = false;
    // A task is between its start and its end. Only then does a cancel abort the
    // connection: an abort has to end the request it was meant for, never the next one.
    bool running = false;
    std::unique_ptr<RemoteConnection> connection;

    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                running = false;
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
                running = true;
                // Whatever was aborted before this task began was an earlier request's;
                // the cancel that aborted it also dropped every request queued with it.
                connection->resume();
            }
            task();
        }
        connection->disconnect();
        std::lock_guard lock(mutex);
        finished = true;
        idle.notify_all();
    }
};

RemoteBrowser::RemoteBrowser(ConnectionInfo info, HostKeyQuestion ask_host_key, QObject* parent)
    : QObject(parent)
    , info_(std::move(info))
    , worker_(std::make_shared<Worker>())
{
    worker_->connection = std::make_unique<RemoteConnection>(info_);
    // The question is put on the GUI thread; the worker waits for the answer. A
    // browser that is gone by then answers no.
    QPointer<RemoteBrowser> self(this);
    worker_->connection->set_host_key_question(
        [self, ask = std::move(ask_host_key)](const PeerIdentity& peer) {
            bool accepted = false;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] { accepted = self && ask && ask(peer); },
                Qt::BlockingQueuedConnection);
            return accepted;
        });
    thread_ = std::thread([worker = worker_] { worker->run(); });
}

RemoteBrowser::~RemoteBrowser()
{
    disconnect();
    bool finished = false;
    {
        std::lock_guard lock(worker_->mutex);
        finished = worker_->finished;
    }
    if (finished) {
        thread_.join();
    } else {
        // Still inside a network call after the grace time: it ends at the connection's
        // idle time-out, and the shared state it holds keeps it safe until then.
        qvl::print_diagnostic("Remote connection " + display_name() + " still busy; leaving it to its time-out");
        thread_.detach();
    }
}

std::string RemoteBrowser::display_name() const
{
    return info_.username.value_or("") + "@" + info_.host.value_or("");
}

void RemoteBrowser::post(std::function<void()> task)
{
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->stopping)
            return;
        worker_->tasks.push_back(std::move(task));
    }
    worker_->wake.notify_one();
    if (pending_++ == 0)
        Q_EMIT busy_changed(true);
}

void RemoteBrowser::finished_one()
{
    if (pending_ > 0 && --pending_ == 0)
        Q_EMIT busy_changed(false);
}

void RemoteBrowser::call(Call work)
{
    QPointer<RemoteBrowser> self(this);
    const unsigned generation = generation_;
    Worker* worker = worker_.get();
    post([self, generation, worker, work = std::move(work)] {
        std::function<void()> deliver = work(*worker->connection);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, deliver = std::move(deliver)] {
            if (!self)
                return;
            self->finished_one();
            if (generation == self->generation_ && deliver)
                deliver();
        });
    });
}

void RemoteBrowser::open(std::function<void(ConnectResult)> done)
{
    call([done = std::move(done)](RemoteConnection& connection) -> std::function<void()> {
        ConnectResult result;
        const auto opened = connection.open();
        result.ok = opened.has_value();
        if (result.ok)
            result.home = connection.home_directory().value_or("/");
        else
            result.error = opened.error().description;
        return [done, result = std::move(result)] { done(result); };
    });
}

void RemoteBrowser::cancel()
{
    ++generation_;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(worker_->mutex);
        // Requests not yet begun never reach the server.
        dropped = worker_->tasks.size();
        worker_->tasks.clear();
        // The request in progress ends now rather than on a time-out, so the next one
        // does not queue behind a stalled one. Under the lock the worker cannot move on
        // to a later request meanwhile, and the abort stays in force until the request
        // it was meant for is over.
        if (worker_->running)
            worker_->connection->abort();
    }
    for (; dropped > 0; --dropped)
        finished_one();
}

void RemoteBrowser::disconnect(std::chrono::milliseconds grace)
{
    ++generation_;
    if (pending_ > 0) {
        pending_ = 0;
        Q_EMIT busy_changed(false);
    }
    std::unique_lock lock(worker_->mutex);
    if (!worker_->stopping) {
        worker_->tasks.clear();
        worker_->stopping = true;
        worker_->wake.notify_one();
    }
    // A worker still inside a network call is cut off: its sockets are shut down.
    worker_->connection->abort();
    worker_->idle.wait_for(lock, grace, [this] { return worker_->finished; });
}

} // namespace qvl::ui
