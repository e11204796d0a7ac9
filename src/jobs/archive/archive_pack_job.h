#pragma once
// ArchivePackJob: packs local files and folders into a new archive (zip or a compressed
// tarball). The archive is written beside its target with no name (or a partial one)
// and gets its name only when complete, never replacing an entry without an answer to
// the conflict question; Cancel leaves nothing. Links are stored as links.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/archive/archive_handles.h"
#include "jobs/conflict_resolution.h"
#include "jobs/job.h"
#include "jobs/job_questions.h"

namespace qvl::archive {

enum class PackFormat { zip, tar_gz, tar_xz, tar_zst };

// ".zip", ".tar.gz", ".tar.xz", ".tar.zst".
std::string_view pack_extension(PackFormat format);

struct PackOptions {
    std::vector<std::string> sources; // native paths; each is stored under its own name
    std::string destination;          // the local folder the archive goes into
    std::string name;                 // the archive's file name
    PackFormat format = PackFormat::zip;
    std::size_t chunk_size = 1024 * 1024;
    // Called on the worker after each chunk of file data (tests cancel there).
    std::function<void(std::uint64_t)> after_chunk;
};

class ArchivePackJob : public jobs::Job {
public:
    ArchivePackJob(PackOptions options, std::shared_ptr<jobs::JobQuestions> questions);

    const PackOptions& options() const { return options_; }

protected:
    void execute() override;

private:
    void count(const std::string& path);
    // Adds `path` under `stored` (its path in the archive). False once the job is to stop.
    bool add(struct archive* a, const std::string& path, const std::string& stored);
    bool add_file(struct archive* a, struct archive_entry* entry, const std::string& path);

    PackOptions options_;
    jobs::ConflictResolver resolver_;
    std::vector<char> buffer_;
    std::string write_error_;
};

} // namespace qvl::archive
