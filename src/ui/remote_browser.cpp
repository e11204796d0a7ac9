#include "ui/remote_browser.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The state the worker thread shares with the browser. The worker keeps it alive, so a
// browser that goes away while a request still runs leaves nothing dangling.
struct RemoteBrowser::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool finished = false;
    std::unique_ptr<RemoteConnection> connection;

    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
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
        [self, ask = std::move(ask_host_key)](const std::string& host, const std::string& fingerprint) {
            bool accepted = false;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] { accepted = self && ask && ask(host, fingerprint); },
                Qt::BlockingQueuedConnection);
            return accepted;
        });
    std::thread([worker = worker_] { worker->run(); }).detach();
}

RemoteBrowser::~RemoteBrowser()
{
    disconnect();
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

void RemoteBrowser::open(std::function<void(ConnectResult)> done)
{
    QPointer<RemoteBrowser> self(this);
    const unsigned generation = generation_;
    Worker* worker = worker_.get();
    post([self, generation, worker, done = std::move(done)] {
        ConnectResult result;
        result.ok = worker->connection->connect();
        if (result.ok)
            result.home = worker->connection->home_directory().value_or("/");
        else
            result.error = worker->connection->last_error();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, done, result] {
            if (!self)
                return;
            self->finished_one();
            if (generation == self->generation_)
                done(result);
        });
    });
}

void RemoteBrowser::list(std::string path, std::function<void(ListResult)> done)
{
    QPointer<RemoteBrowser> self(this);
    const unsigned generation = generation_;
    Worker* worker = worker_.get();
    post([self, generation, worker, path = std::move(path), done = std::move(done)] {
        ListResult result;
        result.records = worker->connection->list_directory(path);
        result.error = worker->connection->last_error();
        result.ok = result.error.empty();
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  [self, generation, done, result = std::move(result)] {
                                      if (!self)
                                          return;
                                      self->finished_one();
                                      if (generation == self->generation_)
                                          done(result);
                                  });
    });
}

void RemoteBrowser::cancel()
{
    ++generation_;
    // The call in progress ends now rather than on a time-out, so the next request
    // does not queue behind a stalled one.
    worker_->connection->abort();
}

void RemoteBrowser::disconnect()
{
    ++generation_;
    if (pending_ > 0) {
        pending_ = 0;
        Q_EMIT busy_changed(false);
    }
    std::unique_lock lock(worker_->mutex);
    if (worker_->stopping)
        return;
    worker_->tasks.clear();
    worker_->stopping = true;
    worker_->wake.notify_one();
    // A worker still inside a network call is cut off: its sockets are shut down.
    worker_->connection->abort();
    worker_->idle.wait_for(lock, std::chrono::seconds(2), [this] { return worker_->finished; });
}
