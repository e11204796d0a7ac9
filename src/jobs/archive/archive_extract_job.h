#pragma once
// ArchiveExtractJob: copies members of an archive (folders with everything below them)
// into a local folder in one pass over the archive, whatever their number; a zip or 7z
// reads only the members asked for. Conflicts are put to the user as the copy job puts
// them. Nothing is ever written outside the destination: every entry is made relative
// to an open folder handle, no link is followed on the way, links are made only when
// they lead to a place inside, and each file gets its name only when it is whole.
// Output beyond the free space or far beyond the archive's own size stops the job.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/archive/archive_catalog.h"
#include "jobs/conflict_resolution.h"
#include "jobs/job.h"
#include "jobs/job_questions.h"
#include "jobs/local_destination.h"

namespace qvl::archive {

// How much an extraction may write before it is taken for a decompression bomb.
struct ExtractLimits {
    std::uint64_t free_space_margin = 64ull << 20; // left free on the destination
    std::uint64_t ratio = 1000;                    // times the archive's size ...
    std::uint64_t ratio_floor = 1ull << 30;        // ... but never less than this
    // When given, the most the job writes in place of the ratio limit (tests).
    std::optional<std::uint64_t> max_output;
};

// A member needs a password. `retry`: the last one given was wrong.
struct PasswordRequest {
    std::string archive; // native path of the archive
    std::string member;  // path in the archive
    bool retry = false;
};
// Asked on the worker thread; nothing cancels the job. The password is kept only while
// the job runs.
using PasswordQuestion = std::function<std::optional<std::string>(const PasswordRequest&)>;

struct ExtractOptions {
    std::string archive_path;
    // The table the members were chosen from; read anew when absent or when the file has
    // changed since.
    std::shared_ptr<const ArchiveCatalog> catalog;
    std::string folder;               // the folder in the archive the members are in ("" for the root)
    std::vector<std::string> members; // their paths in the archive
    std::string destination;          // a local folder
    ExtractLimits limits;
    PasswordQuestion ask_password;
    // Called on the worker after each block of data written (tests cancel there).
    std::function<void(std::uint64_t)> after_chunk;
};

class ArchiveExtractJob : public jobs::Job {
public:
    // Without `questions`, every conflict is skipped and reported as a failure.
    ArchiveExtractJob(ExtractOptions options, std::shared_ptr<jobs::JobQuestions> questions);
    ~ArchiveExtractJob() override;

    const ExtractOptions& options() const { return options_; }

protected:
    void execute() override;

private:
    struct Wanted {
        const ArchiveMember* member;
        std::string relative; // below the destination, as in the archive
    };
    struct Level {
        std::string relative; // the folder's path in the archive, below options_.folder
        std::string name;     // its name as made (a conflict's rename may change it)
        std::unique_ptr<jobs::LocalDestination> destination;
    };
    struct FolderStamp {
        std::vector<std::string> names; // the path below the destination, as made
        std::uint32_t mode = 0;
        std::optional<std::int64_t> modified_ns;
    };
    enum class Pass { go_on, stop };

    bool plan(const ArchiveCatalog& catalog);
    // Every wanted member in one pass over the archive.
    void extract_in_one_pass();
    // Each wanted member of a zip read where it is; false (nothing done) when the zip's
    // directory does not lead to them.
    bool extract_zip_members();
    Pass extract_entry(struct archive* a, struct archive_entry* entry, const Wanted& wanted);
    // The destination folder for the archive folder `relative`, made as needed; nullptr
    // when it was skipped or could not be made (reported then).
    jobs::LocalDestination* enter(const std::string& relative);
    void unwind(std::size_t depth);
    jobs::Outcome write_file(struct archive* a, struct archive_entry* entry, const Wanted& wanted,
                             jobs::LocalDestination& folder, const std::string& name, Pass& pass);
    jobs::Outcome write_symlink(const Wanted& wanted, jobs::LocalDestination& folder, const std::string& name);
    jobs::Outcome write_hardlink(const Wanted& wanted, jobs::LocalDestination& folder, const std::string& name);
    // A link made under `temp` takes `name`, or goes when it cannot.
    jobs::StepResult install_link(jobs::LocalDestination& folder, const std::string& temp, const std::string& name,
                                  bool replace);
    jobs::PlacementSteps steps_for(const ArchiveMember& member, const std::string& source,
                                   jobs::LocalDestination& folder);
    void stamp_folders();
    const char* passphrase();
    std::string display(const ArchiveMember& member) const;

    ExtractOptions options_;
    jobs::ConflictResolver resolver_;
    std::shared_ptr<const ArchiveCatalog> catalog_;
    std::map<std::size_t, Wanted> wanted_;           // by entry ordinal
    std::set<std::string> link_targets_;             // members that hard links of this job name
    std::map<std::string, platform::UniqueFd> kept_; // extracted link targets, open
    std::vector<Level> stack_;
    std::map<std::string, std::string> placed_;      // archive folder -> name made for it
    std::set<std::string> skipped_;                  // archive folders skipped or failed
    std::vector<FolderStamp> stamps_;
    std::uint64_t budget_ = 0;
    bool budget_is_free_space_ = false;
    std::uint64_t written_ = 0;
    std::size_t ordinal_ = 0;
    std::optional<std::string> password_;
    std::size_t password_ordinal_ = ArchiveMember::no_entry;
};

} // namespace qvl::archive
