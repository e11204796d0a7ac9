/*
 * Carries out the server side of an upload and answers look-ups from a map of names held in
 * memory. A file passes through upload to a temporary path, then check_upload, then install under
 * its final name, and last add_file. The caller has to make that last call, because install leaves
 * the map as it was, while make_folder records its entry itself. The connection is held by
 * reference and has to outlive this object.
 */
#include "jobs/remote_destination.h"

#include "core/platform/platform.h"
#include "jobs/job.h"

namespace qvl::jobs {

RemoteDestination::RemoteDestination(RemoteConnection& remote, std::string folder)
    : Destination(std::move(folder))
    , remote_(remote)
{
}

StepResult RemoteDestination::read_entries()
{
    const auto listing = remote_.list(folder());
    if (!listing)
        return StepResult::failure("Cannot read the folder on the server: " + listing.error().description, true,
                                   folder());
    // Cleared only once the listing has succeeded, so a failed read keeps the earlier entries and
    // can simply be repeated.
    entries_.clear();
    // No time is recorded, so a caller that compares times has to ask the server for the entry's
    // status.
    for (const auto& entry : *listing)
        entries_[entry.name] = ExistingEntry{entry.is_dir, entry.is_dir, entry.is_dir ? 0 : entry.size, std::nullopt};
    return StepResult::ok();
}

std::optional<ExistingEntry> RemoteDestination::look_up(const std::string& name)
{
    const auto found = entries_.find(name);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

bool RemoteDestination::taken(const std::string& name)
{
    return entries_.count(name) != 0;
}

StepResult RemoteDestination::make_folder(const std::string& name)
{
    if (const auto made = remote_.make_directory(path_of(name)); !made)
        return StepResult::failure(made.error().description);
    entries_[name] = ExistingEntry{true, true, 0, std::nullopt};
    return StepResult::ok();
}

StepResult RemoteDestination::install(const std::string& temp, const std::string& name, bool replace)
{
    if (const auto renamed = remote_.rename(temp, path_of(name), replace); !renamed)
        return StepResult::failure(renamed.error().description);
    return StepResult::ok();
}

void RemoteDestination::discard(const std::string& temp)
{
    // The upload took its own partial file away where it could; look before removing.
    const auto status = remote_.stat(temp);
    if (status && status->exists)
        remote_.remove_file(temp);
}

StepResult RemoteDestination::upload(const std::string& local, const std::string& temp,
                                     const TransferProgress& progress)
{
    if (const auto sent = remote_.upload(local, temp, progress); !sent)
        return StepResult::failure(sent.error().description);
    return StepResult::ok();
}

StepResult RemoteDestination::check_upload(const std::string& local, const std::string& temp, std::uint64_t& size)
{
    platform::FileStatus source;
    const auto status = remote_.stat(temp);
    if (!status)
        return StepResult::failure("Cannot check the size of the copy: " + status.error().description);
    if (const auto error = platform::status(local, source))
        return StepResult::failure("Cannot check the size of the source: " + errno_text(error.value()));
    // The source is measured now, not when sending began: if 900 bytes were sent and the file has
    // since grown to 1000, the check fails. The caller's size is set only on success.
    if (!status->exists || status->size != source.size)
        return StepResult::failure("Size check failed: the server holds " + std::to_string(status->size)
                                   + " bytes of the " + std::to_string(source.size)
                                   + " sent; the file may have changed while it was sent");
    size = source.size;
    return StepResult::ok();
}

void RemoteDestination::add_file(const std::string& name, std::uint64_t size)
{
    // Replaces the record of an entry that stood at this name before.
    entries_[name] = ExistingEntry{false, false, size, std::nullopt};
}

} // namespace qvl::jobs
