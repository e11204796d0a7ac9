#pragma once
// ConflictResolver: how the copy and transfer jobs settle a name conflict or an error
// with the user through JobQuestions. It remembers the answers that apply to all later
// conflicts and "Skip all" for errors, and checks an answer before it is acted on.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job.h"
#include "jobs/job_questions.h"

namespace qvl::jobs {

// What a job does about a conflict once it is settled.
enum class ConflictResolution { replace, skip, rename, cancel };

// A single entry name: not empty, not "." or "..", no '/' or NUL.
bool valid_entry_name(std::string_view name);

class ConflictResolver {
public:
    // `report` records a failed entry with its reason; a "Cancel" answer cancels `job`.
    // Without `questions`, every conflict is skipped and reported as a failure, and every
    // error is reported without a retry.
    using Report = std::function<void(const std::string& entry, const std::string& reason)>;
    ConflictResolver(Job& job, std::shared_ptr<JobQuestions> questions, Report report);

    // One conflict between `source` and the entry at `name` in the destination folder.
    struct Conflict {
        const std::string& source;
        bool source_is_dir = false;
        bool target_is_dir = false; // the kind a replacement must match
        // The question put to the user, all but its proposed name; built only when asked.
        std::function<ConflictQuestion()> question;
        // Whether `name` is in use in the destination folder, for free names.
        std::function<bool(const std::string&)> taken;
        // Whether the target is older than the source, for "overwrite if older".
        std::function<bool()> target_older;
    };
    // On `rename`, `name` holds the new name.
    ConflictResolution resolve(const Conflict& conflict, std::string& name);

    // Reports the failure of `entry`, first asking whether to retry where `may_ask`.
    // True: retry (nothing is reported then).
    bool retry_after_error(const std::string& entry, const std::string& message, bool may_ask);

private:
    Job& job_;
    std::shared_ptr<JobQuestions> questions_;
    Report report_;
    std::optional<ConflictAnswer> answer_for_all_;
    bool skip_all_errors_ = false;
};

} // namespace qvl::jobs
