#include "jobs/local_destination.h"

#include "jobs/entry_names.h"
#include "jobs/job.h"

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
}

std::optional<ExistingEntry> LocalDestination::look_up(const std::string& name)
{
    const std::string path = path_of(name);
    platform::FileStatus entry;
    if (platform::link_status(path, entry))
        return std::nullopt;
    const platform::FileStatus followed = platform::followed_status(path, entry);
    const bool leads_to_dir = followed.type == platform::FileType::directory;
    return ExistingEntry{entry.type == platform::FileType::directory, leads_to_dir, leads_to_dir ? 0 : followed.size,
                         followed.modified_ns()};
}

bool LocalDestination::taken(const std::string& name)
{
    return name_taken(folder(), name);
}

StepResult LocalDestination::make_folder(const std::string& name)
{
    const std::string path = path_of(name);
    const auto error = platform::make_directory(path, folder_mode_);
    if (!error)
        return StepResult::ok();
    if (error == std::errc::file_exists)
        return StepResult::taken();
    return StepResult::failure("Cannot create the folder " + shortened_path(path) + ": " + errno_text(error.value()),
                               retry_can_help(error));
}

StepResult LocalDestination::install(const std::string& temp, const std::string& name, bool replace)
{
    const std::string target = path_of(name);
    return installed(replace ? platform::rename_entry(temp, target) : platform::rename_no_replace(temp, target),
                     replace);
}

void LocalDestination::discard(const std::string& temp)
{
    platform::remove_entry(temp);
}

platform::PendingFile LocalDestination::create_file(const std::string& name, StepResult& problem)
{
    std::error_code error;
    platform::PendingFile file = platform::PendingFile::create(folder(), name, error);
    if (!file)
        problem = StepResult::failure("Cannot create a file in " + shortened_path(folder()) + ": " + error.message(),
                                      retry_can_help(error));
    return file;
}

StepResult LocalDestination::install_file(platform::PendingFile& file, const std::string& name, bool replace)
{
    return installed(file.install(path_of(name), replace), replace);
}

} // namespace qvl::jobs
