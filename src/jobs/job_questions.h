#pragma once
// JobQuestions: how a running job asks the user what to do. The worker thread calls a
// method and blocks until it returns; the GUI implements it with dialogs, tests directly.

#include <cstdint>
#include <string>

namespace qvl::jobs {

enum class ConflictChoice {
    overwrite,
    skip,
    rename,
    overwrite_if_older, // overwrite when the existing entry is older than the source, else skip
    resume,             // go on from a partial file of ours (offered where partial_bytes > 0)
    cancel,             // stop the whole job
};

// An entry of the source's name already stands at the target path.
struct ConflictQuestion {
    std::string source; // native path bytes
    std::string target;
    bool source_is_dir = false;
    bool target_is_dir = false;
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::int64_t source_modified_ns = 0; // since the epoch
    std::int64_t target_modified_ns = 0;
    std::string proposed_name; // a name that is free in the target's folder
    // Bytes of a partial file of ours beside the target, left by a cut transfer; when
    // not 0, "Resume" is offered.
    std::uint64_t partial_bytes = 0;
};

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::skip;
    std::string new_name; // for rename; empty means the proposed name
    bool apply_to_all = false; // use this choice for every later conflict of the job
};

enum class ErrorChoice {
    retry,
    skip,     // report this entry and go on
    skip_all, // report this and every later failure without asking
    cancel,
};

struct ErrorQuestion {
    std::string entry; // native path bytes
    std::string message;
};

class JobQuestions {
public:
    virtual ~JobQuestions() = default;
    virtual ConflictAnswer ask_conflict(const ConflictQuestion& question) = 0;
    virtual ErrorChoice ask_error(const ErrorQuestion& question) = 0;
};

} // namespace qvl::jobs
