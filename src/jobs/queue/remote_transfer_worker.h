#pragma once
// RemoteTransferWorker: runs queue items over one connection of its own to a server.
// A download is written beside its target under a partial name of ours, an upload under
// one on the server; either is given its name only when complete and checked (size
// always; the server's hash of the whole file, computed while the bytes pass, where it
// offers one). A partial file found when an item starts is resumed from its end once its
// last checkpoint matches the source (resume_check.h), else started over.

#include "core/remote/connection_info.h"
#include "core/remote/remote_session.h"
#include "jobs/job_questions.h"
#include "jobs/queue/transfer_worker.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qvl::queue {

// The conflict questions of one queue: asked one at a time, whichever connection
// reaches a conflict, and an answer "for all" kept for every later conflict of the queue.
class QueueConflicts {
public:
    // Without `questions` every conflict is skipped.
    explicit QueueConflicts(std::shared_ptr<jobs::JobQuestions> questions);
    jobs::ConflictAnswer ask(const jobs::ConflictQuestion& question);
    // Forgets the answer for all (the queue ran empty, or the user cleared it).
    void forget_answer_for_all();

private:
    std::shared_ptr<jobs::JobQuestions> questions_;
    std::mutex asking_;
    std::optional<jobs::ConflictAnswer> for_all_;
};

struct RemoteWorkerSettings {
    ConnectionInfo connection; // with its password where it needs one
    HostKeyQuestion host_key_question;
    PassphraseQuestion passphrase_question;
    std::string known_hosts_file; // empty: $HOME/.ssh/known_hosts
    std::shared_ptr<QueueConflicts> conflicts;
    std::int64_t checkpoint = 0; // 0: default_checkpoint_size
};

// Connects; nullptr with `failure` filled when the server cannot be reached, refuses the
// login, or refuses one more connection.
std::unique_ptr<TransferWorker> open_remote_worker(const RemoteWorkerSettings& settings, WorkerFailure& failure);

} // namespace qvl::queue
