#pragma once
// TreeCountJob: how many files and folders each of a selection's local folders holds,
// and their bytes, for the Delete confirmation ("big (29,299 files in 12 folders)") and
// Properties. bytes_done counts the bytes as they are found. Links are counted,
// never followed; a folder that cannot be read counts as itself. Cancel stops the count.
#include "jobs/job.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::jobs {

struct TreeCount {
    std::uint64_t files = 0;   // everything that is not a folder, links included
    std::uint64_t folders = 0; // below the counted folder, not itself
    std::uint64_t bytes = 0;   // the sizes of the files (a link's own size)
};

class TreeCountJob : public Job {
public:
    explicit TreeCountJob(std::vector<std::string> folders);
    // One count per folder, in order; read once finished().
    std::vector<TreeCount> counts() const;

protected:
    void execute() override;

private:
    std::vector<std::string> folders_;
    mutable std::mutex mutex_;
    std::vector<TreeCount> counts_;
};

} // namespace qvl::jobs
