#include "jobs/local_destination.h"

#include "core/platform/file_error.h"
#include "core/platform/temp_name.h"
#include "jobs/job.h"

#include <vector>

namespace qvl::jobs {
namespace {

// A path beyond the system's length limit stays too long however often it is tried.
bool retry_can_help(std::error_code error)
{
    return error != std::errc::filename_too_long;
}

StepResult installed(std::error_code error, bool replace)
{
    if (!error)
        return StepResult::ok();
    if (error == std::errc::file_exists && !replace)
        return StepResult::taken();
    return StepResult::failure(error.message());
}

} // namespace

LocalDestination::LocalDestination(std::string folder, std::uint32_t folder_mode)
    : Destination(std::move(folder))
    , folder_mode_(folder_mode)
{
    if (!(open_error_ = platform::open_folder(this->folder(), fd_)))
        open_error_ = platform::file_status(fd_.get(), entered_);
}

LocalDestination::LocalDestination(LocalDestination& parent, const std::string& name, std::uint32_t folder_mode,
                                   bool through_link)
    : Destination(parent.path_of(name))
    , parent_(&parent)
    , depth_(parent.depth_ + 1)
    , name_(name)
    , through_link_(through_link)
    , folder_mode_(folder_mode)
{
    if (!parent.fd_)
        open_error_ = parent.open_error_ ? parent.open_error_ : make_error_code(FileError::folder_moved);
    else if (!(open_error_ = platform::open_folder_at(parent.fd_.get(), name, through_link, fd_)))
        open_error_ = platform::file_status(fd_.get(), entered_);
    // Through a link, ".." does not lead back to the parent: it keeps its handle then.
    if (!open_error_ && !through_link && depth_ > held_levels) {
        parent.fd_.reset();
        parent.lent_ = true;
    }
}

LocalDestination::~LocalDestination()
{
    if (!parent_ || !parent_->lent_)
        return;
    parent_->lent_ = false;
    // Back up through ".." while this folder is still in its place; else down again from
    // the nearest folder above that holds its handle.
    platform::FileStatus back;
    if (!platform::open_folder_at(fd_.get(), "..", true, parent_->fd_) && !platform::file_status(parent_->fd_.get(), back)
        && back.same_entry(parent_->entered_))
        return;
    parent_->fd_.reset();
    if (!parent_->reenter())
        parent_->open_error_ = FileError::folder_moved;
}

bool LocalDestination::reenter()
{
    std::vector<LocalDestination*> below; // from this folder up to the one that holds its handle
    LocalDestination* held = this;
    for (; held && !held->fd_; held = held->parent_)
        below.push_back(held);
    if (!held)
        return false;
    platform::UniqueFd step;
    int handle = held->fd_.get();
    for (auto level = below.rbegin(); level != below.rend(); ++level) {
        platform::UniqueFd next;
        platform::FileStatus st;
        if (platform::open_folder_at(handle, (*level)->name_, (*level)->through_link_, next)
            || platform::file_status(next.get(), st) || !st.same_entry((*level)->entered_))
            return false;
        step = std::move(next);
        handle = step.get();
    }
    fd_ = std::move(step);
    return true;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> LocalDestination::identity() const
{
    if (open_error_)
        return std::nullopt;
    return std::pair{entered_.device, entered_.inode};
}

std::optional<StepResult> LocalDestination::moved() const
{
    const auto replaced = [](const LocalDestination& level) {
        return StepResult::failure("The folder " + shortened_path(level.folder())
                                       + " was moved or replaced while entries were put into it",
                                   false);
    };
    if (open_error_ == FileError::folder_moved)
        return replaced(*this);
    if (open_error_) {
        // A link in place of a folder the job made or entered reads as ELOOP or ENOTDIR.
        return StepResult::failure("Cannot open the folder " + shortened_path(folder()) + ": "
                                       + errno_text(open_error_.value()),
                                   false);
    }
    // One look-up of the whole path is enough while it still leads to this folder: a
    // level swapped anywhere above would lead it elsewhere. Only when it does not (or the
    // path is beyond the system's limit) are the levels looked at one by one, to tell
    // which was replaced. This keeps the check at one status call a file.
    if (platform::FileStatus whole; !platform::status(folder(), whole) && whole.same_entry(entered_))
        return std::nullopt;
    // Each level is looked up by name in the folder above, through that folder's handle
    // or, where it is lent, through "..", which must then be that folder.
    platform::UniqueFd above;
    int handle = fd_.get();
    for (const LocalDestination* level = this; level; level = level->parent_) {
        platform::FileStatus now;
        if (!level->parent_) {
            if (platform::status(level->folder(), now) || !now.same_entry(level->entered_))
                return replaced(*level);
            break;
        }
        const LocalDestination& parent = *level->parent_;
        int parent_handle = parent.fd_.get();
        if (!parent.fd_) {
            platform::UniqueFd reopened;
            // Where ".." is another folder, this level has left the folder above.
            if (platform::open_folder_at(handle, "..", true, reopened) || platform::file_status(reopened.get(), now)
                || !now.same_entry(parent.entered_))
                return replaced(*level);
            above = std::move(reopened);
            parent_handle = above.get();
        }
        if (platform::entry_status(parent_handle, level->name_.c_str(), level->through_link_, now)
            || !now.same_entry(level->entered_))
            return replaced(*level);
        handle = parent_handle;
    }
    return std::nullopt;
}

std::optional<ExistingEntry> LocalDestination::look_up(const std::string& name)
{
    platform::FileStatus entry;
    if (!fd_ || platform::entry_status(fd_.get(), name.c_str(), false, entry))
        return std::nullopt;
    platform::FileStatus followed = entry;
    if (entry.type == platform::FileType::symlink && platform::entry_status(fd_.get(), name.c_str(), true, followed))
        followed = entry;
    const bool leads_to_dir = followed.type == platform::FileType::directory;
    return ExistingEntry{entry.type == platform::FileType::directory, leads_to_dir, leads_to_dir ? 0 : followed.size,
                         followed.modified_ns()};
}

bool LocalDestination::taken(const std::string& name)
{
    platform::FileStatus entry;
    // An entry that cannot be looked at counts as there.
    return !fd_ || platform::entry_status(fd_.get(), name.c_str(), false, entry) != std::errc::no_such_file_or_directory;
}

StepResult LocalDestination::make_folder(const std::string& name)
{
    if (auto problem = moved())
        return *problem;
    const auto error = platform::make_directory_at(fd_.get(), name, folder_mode_);
    if (!error)
        return StepResult::ok();
    if (error == std::errc::file_exists)
        return StepResult::taken();
    return StepResult::failure("Cannot create the folder " + shortened_path(path_of(name)) + ": "
                                   + errno_text(error.value()),
                               retry_can_help(error));
}

std::string LocalDestination::temporary_for(std::string_view name) const
{
    return platform::path_through(fd_.get(), partial_name(name), Destination::temporary_for(name));
}

StepResult LocalDestination::install(const std::string& temp, const std::string& name, bool replace)
{
    if (auto problem = moved())
        return *problem;
    const std::string temp_name(platform::final_component(temp));
    return installed(platform::rename_at(fd_.get(), temp_name, fd_.get(), name, replace), replace);
}

void LocalDestination::discard(const std::string& temp)
{
    if (fd_)
        platform::remove_entry_at(fd_.get(), std::string(platform::final_component(temp)));
}

platform::PendingFile LocalDestination::create_file(const std::string& name, StepResult& problem)
{
    // A file is made through the folder's own handle, so it can only land in the folder
    // the job made or entered; whether that folder is still in its place is checked once,
    // before the file takes its name (install_file), which keeps the cost at one check
    // a file.
    if (open_error_) {
        problem = *moved();
        return {};
    }
    std::error_code error;
    platform::PendingFile file = platform::PendingFile::create(fd_.get(), name, error);
    if (!file)
        problem = StepResult::failure("Cannot create a file in " + shortened_path(folder()) + ": " + error.message(),
                                      retry_can_help(error));
    return file;
}

StepResult LocalDestination::install_file(platform::PendingFile& file, const std::string& name, bool replace)
{
    if (auto problem = moved())
        return *problem;
    return installed(file.install(name, replace), replace);
}

std::error_code LocalDestination::rename_here(const std::string& source, const std::string& name, bool replace)
{
    if (open_error_)
        return open_error_;
    return platform::rename_at(platform::no_folder, source, fd_.get(), name, replace);
}

std::error_code LocalDestination::copy_node(const std::string& source, const platform::FileStatus& status,
                                            const std::string& name, bool replace)
{
    if (open_error_)
        return open_error_;
    return platform::copy_node(source, status, fd_.get(), name, replace);
}

std::error_code LocalDestination::stamp(const platform::FileStatus& from)
{
    if (open_error_)
        return open_error_;
    return platform::copy_attributes(from, fd_.get());
}

} // namespace qvl::jobs
