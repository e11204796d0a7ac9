#include "jobs/queue/remote_transfer_worker.h"

namespace qvl::queue {

QueueConflicts::QueueConflicts(std::shared_ptr<jobs::JobQuestions> questions)
    : questions_(std::move(questions))
{
}

jobs::ConflictAnswer QueueConflicts::ask(const jobs::ConflictQuestion& question)
{
    // Held while the user answers: the other connections' conflicts wait their turn, and
    // one answered "for all" meanwhile is not asked at all.
    std::lock_guard lock(asking_);
    if (for_all_) {
        jobs::ConflictAnswer answer = *for_all_;
        answer.new_name.clear(); // each file gets its own free name
        return answer;
    }
    if (!questions_)
        return {};
    jobs::ConflictAnswer answer = questions_->ask_conflict(question);
    if (answer.apply_to_all && answer.choice != jobs::ConflictChoice::cancel)
        for_all_ = answer;
    return answer;
}

void QueueConflicts::forget_answer_for_all()
{
    std::lock_guard lock(asking_);
    for_all_.reset();
}

} // namespace qvl::queue
