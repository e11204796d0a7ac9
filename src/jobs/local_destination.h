#pragma once
// LocalDestination: a folder on this machine as the place a copy, a move or a download
// puts its entries, through the platform layer. The folder is held open and everything
// is made relative to that handle; before each entry is made the folder and those above
// it are checked to be still where the job found or made them, so a folder swapped for
// a link meanwhile is a failure, never a way to write elsewhere.
//
// A folder deep in a tree lends its handle to the folder below it while that is in use
// and takes it back through "..", checked to be itself, as remove_tree does: the handles
// held stay bounded whatever the depth.

#include <cstdint>
#include <string>

#include "core/platform/platform.h"
#include "jobs/placement.h"

namespace qvl::jobs {

class LocalDestination final : public Destination {
public:
    // The folder `folder`, links followed, as it is now. Folders are made in it with
    // `folder_mode` (before the umask).
    LocalDestination(std::string folder, std::uint32_t folder_mode);
    // The folder `name` in `parent`, entered through the parent's handle; `parent` must
    // outlive this object and put nothing in meanwhile. A link there is refused unless
    // `through_link` (a link to a folder that stood there before the job, merged into).
    LocalDestination(LocalDestination& parent, const std::string& name, std::uint32_t folder_mode,
                     bool through_link = false);
    ~LocalDestination() override;
    LocalDestination(const LocalDestination&) = delete;
    LocalDestination& operator=(const LocalDestination&) = delete;

    std::optional<ExistingEntry> look_up(const std::string& name) override;
    bool taken(const std::string& name) override;
    StepResult make_folder(const std::string& name) override;
    // A path through the folder's handle, so a writer that takes paths cannot be led
    // elsewhere either.
    std::string temporary_for(std::string_view name) const override;
    // `temp` is a path from temporary_for().
    StepResult install(const std::string& temp, const std::string& name, bool replace) override;
    void discard(const std::string& temp) override;

    // A new file on its way to `name`, unnamed until install_file(); invalid on failure,
    // which `problem` then describes.
    platform::PendingFile create_file(const std::string& name, StepResult& problem);
    StepResult install_file(platform::PendingFile& file, const std::string& name, bool replace);
    // Renames `source` (a path) to `name` here, replacing only with `replace`.
    std::error_code rename_here(const std::string& source, const std::string& name, bool replace);
    // Makes the link or special file `source` anew at `name` (see platform::copy_node).
    std::error_code copy_node(const std::string& source, const platform::FileStatus& status, const std::string& name,
                              bool replace);
    // Gives the folder the permission bits and times in `from`.
    std::error_code stamp(const platform::FileStatus& from);

    // The folder's identity as it was entered; nothing when it could not be opened.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity() const;

    // Nothing while this folder and those above it are where the job entered them;
    // else the failure for whatever was to be put in. Every call that makes an entry
    // here asks first, except rename_here() and copy_node(), whose callers do.
    std::optional<StepResult> moved() const;

private:
    // Opens the handle of this lent folder again, walking down from the nearest folder
    // above that holds its own, each step checked to be the folder entered there. False
    // where one of them has moved.
    bool reenter();

    // Folders this near the top keep their handles; those below lend theirs.
    static constexpr unsigned held_levels = 8;

    LocalDestination* parent_ = nullptr;
    unsigned depth_ = 0;
    std::string name_;        // in the parent
    bool through_link_ = false;
    bool lent_ = false;       // the handle is closed while the folder below is in use
    std::uint32_t folder_mode_;
    platform::UniqueFd fd_;
    std::error_code open_error_;
    platform::FileStatus entered_;
};

} // namespace qvl::jobs
