#include "jobs/tree_count_job.h"

#include "core/platform/platform.h"

namespace qvl::jobs {

TreeCountJob::TreeCountJob(std::vector<std::string> folders) : folders_(std::move(folders)) {}

std::vector<TreeCount> TreeCountJob::counts() const
{
    const std::lock_guard lock(mutex_);
    return counts_;
}

void TreeCountJob::execute()
{
    for (const std::string& root : folders_) {
        TreeCount count;
        std::vector<std::string> pending{root};
        while (!pending.empty() && !cancel_requested()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            set_current_file(folder);
            (void)platform::visit_entry_status(folder, false,
                                               [&](std::string_view name, const platform::FileStatus& status) {
                                                   if (status.type == platform::FileType::directory) {
                                                       ++count.folders;
                                                       pending.push_back(platform::join_path(folder, name));
                                                   } else {
                                                       ++count.files;
                                                       count.bytes += status.size;
                                                       add_bytes_done(status.size);
                                                   }
                                                   add_files_done(1);
                                               });
        }
        const std::lock_guard lock(mutex_);
        counts_.push_back(count);
    }
}

} // namespace qvl::jobs
