#include "ui/remote/queue_worker_factory.h"

#include "core/connection/remote_connection.h"
#include "jobs/queue/remote_transfer_worker.h"
#include "ui/jobs/gui_job_questions.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/queue_credentials.h"

#include <mutex>

namespace qvl::ui {

QueueWorkerFactory::QueueWorkerFactory(std::filesystem::path connections_file, std::function<UserPrompts&()> prompts,
                                       QPointer<QWidget> window)
    : credentials_(std::make_unique<QueueCredentials>(std::move(connections_file), prompts, window))
    , prompts_(std::move(prompts))
    , window_(std::move(window))
{
    // One conflict question at a time for the whole queue; a question waiting when the
    // queue closes is answered at once.
    auto questions = std::make_shared<GuiJobQuestions>(window_);
    questions->watch_cancel_flag(&credentials_->closed());
    conflicts_ = std::make_shared<queue::QueueConflicts>(std::move(questions));
}

QueueWorkerFactory::~QueueWorkerFactory()
{
    close();
}

void QueueWorkerFactory::forget_refusals()
{
    credentials_->forget_refusals();
}

void QueueWorkerFactory::close()
{
    credentials_->close();
}

TransferQueueHost::ConnectionWorkerFactory QueueWorkerFactory::factory()
{
    QueueCredentials* credentials = credentials_.get();
    auto host_key_asking = std::make_shared<std::mutex>();
    return [this, credentials, host_key_asking](const std::optional<ConnectionInfo>& remembered,
                                                const std::string& name,
                                                queue::WorkerFailure& failure) -> std::unique_ptr<queue::TransferWorker> {
        std::optional<ConnectionInfo> connection = credentials->connection_for(remembered, name, failure.reason);
        if (!connection)
            return nullptr;
        queue::RemoteWorkerSettings settings;
        settings.connection = std::move(*connection);
        // An unknown host key or certificate is asked as the panel asks it, one
        // connection at a time.
        settings.host_key_question = [this, credentials, host_key_asking](const PeerIdentity& peer) {
            std::lock_guard lock(*host_key_asking);
            bool accepted = false;
            credentials->run_on_gui_thread(
                [&] { accepted = window_ && ask_host_key(prompts_(), window_, peer); });
            return accepted;
        };
        settings.passphrase_question = default_passphrase_question();
        settings.conflicts = conflicts_;
        return queue::open_remote_worker(settings, failure);
    };
}

} // namespace qvl::ui
