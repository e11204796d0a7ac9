#include "jobs/conflict_resolution.h"

#include <utility>

#include "jobs/entry_names.h"

namespace qvl::jobs {

bool valid_entry_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

ConflictResolver::ConflictResolver(Job& job, std::shared_ptr<JobQuestions> questions, Report report)
    : job_(job)
    , questions_(std::move(questions))
    , report_(std::move(report))
{
}

ConflictResolution ConflictResolver::resolve(const Conflict& conflict, std::string& name)
{
    ConflictAnswer answer;
    if (answer_for_all_) {
        answer = *answer_for_all_;
    } else if (!questions_) {
        report_(conflict.source, "An entry named " + name + " already exists in the destination");
        return ConflictResolution::skip;
    } else {
        ConflictQuestion question = conflict.question();
        question.proposed_name = free_name(name, conflict.source_is_dir, conflict.taken);
        answer = questions_->ask_conflict(question);
        if (answer.apply_to_all) {
            answer_for_all_ = answer;
            answer_for_all_->new_name.clear(); // each later conflict gets a free name of its own
        }
    }

    switch (answer.choice) {
    case ConflictChoice::cancel:
        job_.cancel();
        return ConflictResolution::cancel;
    case ConflictChoice::skip:
    case ConflictChoice::resume: // never offered to a job: it leaves no partial file
        return ConflictResolution::skip;
    case ConflictChoice::rename: {
        std::string new_name
            = answer.new_name.empty() ? free_name(name, conflict.source_is_dir, conflict.taken) : answer.new_name;
        if (!valid_entry_name(new_name)) {
            report_(conflict.source, "Not a valid name: " + new_name);
            return ConflictResolution::skip;
        }
        name = std::move(new_name);
        return ConflictResolution::rename;
    }
    case ConflictChoice::overwrite_if_older:
        if (!conflict.target_older())
            return ConflictResolution::skip;
        [[fallthrough]];
    case ConflictChoice::overwrite:
        if (conflict.source_is_dir != conflict.target_is_dir) {
            report_(conflict.source, conflict.source_is_dir ? "Cannot replace a file with a folder"
                                                            : "Cannot replace a folder with a file");
            return ConflictResolution::skip;
        }
        return ConflictResolution::replace;
    }
    return ConflictResolution::skip;
}

bool ConflictResolver::retry_after_error(const std::string& entry, const std::string& message, bool may_ask)
{
    if (!questions_ || skip_all_errors_ || !may_ask) {
        report_(entry, message);
        return false;
    }
    switch (questions_->ask_error({entry, message})) {
    case ErrorChoice::retry:
        return true;
    case ErrorChoice::skip_all:
        skip_all_errors_ = true;
        break;
    case ErrorChoice::skip:
        break;
    case ErrorChoice::cancel:
        job_.cancel();
        break;
    }
    report_(entry, message);
    return false;
}

} // namespace qvl::jobs
