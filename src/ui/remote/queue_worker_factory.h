#pragma once
// QueueWorkerFactory: opens the transfer queue's connections to the servers, each a
// remote worker of its own logged in with the connection's credentials (QueueCredentials),
// with the window's questions: an unknown host key or certificate, a key's passphrase,
// and the conflicts, asked one at a time for the whole queue.

#include "ui/queue/transfer_queue_host.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

namespace qvl::queue {
class QueueConflicts;
}

namespace qvl::ui {

class QueueCredentials;
class UserPrompts;

class QueueWorkerFactory {
public:
    // Made on the GUI thread; boxes open over `window` through `prompts`.
    QueueWorkerFactory(std::filesystem::path connections_file, std::function<UserPrompts&()> prompts,
                       QPointer<QWidget> window);
    // Closes first: this must outlive the queue's threads, or be closed before they end.
    ~QueueWorkerFactory();
    QueueWorkerFactory(const QueueWorkerFactory&) = delete;
    QueueWorkerFactory& operator=(const QueueWorkerFactory&) = delete;

    // What the host calls on its queue threads.
    TransferQueueHost::ConnectionWorkerFactory factory();
    // The user started or retried transfers: a password declined may be asked again.
    void forget_refusals();
    // Before the queue closes: questions waiting are answered no and no more are asked,
    // so the queue's threads can end while the GUI thread waits for them.
    void close();

private:
    std::unique_ptr<QueueCredentials> credentials_;
    std::function<UserPrompts&()> prompts_;
    QPointer<QWidget> window_;
    std::shared_ptr<queue::QueueConflicts> conflicts_;
};

} // namespace qvl::ui
