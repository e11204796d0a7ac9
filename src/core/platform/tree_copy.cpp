#include "core/platform/tree_copy.h"

#include "core/platform/file_error.h"

#include <algorithm>
#include <atomic>

namespace qvl {

using platform::FileStatus;
using platform::FileType;

namespace {

// Big calls: nothing waits for a cancel here.
constexpr std::size_t copy_chunk = std::size_t(1) << 30;

} // namespace

std::error_code copy_regular_file(const std::string& source, const std::string& target, bool verify_size)
{
    platform::UniqueFd in;
    FileStatus status;
    if (auto error = platform::open_for_reading(source, false, in, status))
        return error;
    if (status.type != FileType::regular)
        return FileError::not_regular_file;
    std::error_code error;
    platform::PendingFile out =
        platform::PendingFile::create(platform::folder_of(target), platform::final_component(target), error);
    if (!out)
        return error;
    static const std::atomic<bool> never_cancelled{false};
    std::uint64_t copied = 0;
    bool cancelled = false;
    if ((error = platform::write_file_copy(in.get(), status, out.fd(), copy_chunk, never_cancelled, {}, verify_size,
                                           copied, cancelled)))
        return error;
    return out.install(target, true);
}

void TreeCopy::copy_contents(const std::string& source, const FileStatus& source_status,
                             const std::string& destination)
{
    FileStatus destination_status;
    if (auto error = platform::status(destination, destination_status)) {
        fail(destination, error.message());
        return;
    }
    std::vector<std::string> names;
    if (auto error = platform::directory_names(source, names)) {
        fail(source, error.message());
    } else {
        source_chain_.push_back(source_status);
        destination_chain_.push_back(destination_status);
        for (const auto& name : names)
            copy_entry(platform::join_path(source, name), platform::join_path(destination, name));
        source_chain_.pop_back();
        destination_chain_.pop_back();
    }
    // After the contents, since adding entries changes the directory's times.
    if (auto error = platform::copy_attributes(source_status, destination))
        fail(destination, error.message());
}

void TreeCopy::copy_entry(const std::string& source, const std::string& destination)
{
    FileStatus status;
    const auto error = links_ == LinkHandling::follow ? platform::status(source, status)
                                                      : platform::link_status(source, status);
    if (error) {
        // Gone meanwhile, or a link that leads nowhere: nothing to copy.
        if (!platform::is_absent(error))
            fail(source, error.message());
        return;
    }
    std::error_code copy_error;
    switch (status.type) {
    case FileType::regular:
        copy_error = copy_regular_file(source, destination, links_ == LinkHandling::recreate);
        break;
    case FileType::directory:
        copy_subdirectory(source, status, destination);
        return;
    case FileType::symlink:
        copy_error = platform::copy_node(source, status, destination, true);
        break;
    case FileType::other:
        // Pipes, sockets and devices: a copy leaves them out, a move recreates them.
        if (links_ == LinkHandling::recreate)
            copy_error = platform::copy_node(source, status, destination, true);
        break;
    }
    if (copy_error)
        fail(source, copy_error.message());
}

void TreeCopy::copy_subdirectory(const std::string& source, const FileStatus& source_status,
                                 const std::string& destination)
{
    const auto same = [&](const FileStatus& other) { return other.same_entry(source_status); };
    if (std::any_of(source_chain_.begin(), source_chain_.end(), same)) {
        fail(source, "Symbolic link loop");
        return;
    }
    if (std::any_of(destination_chain_.begin(), destination_chain_.end(), same)) {
        fail(source, "Leads into the copy being made");
        return;
    }
    if (auto error = platform::make_directory(destination)) {
        FileStatus existing;
        const bool reusable = error == std::errc::file_exists && !platform::status(destination, existing)
            && existing.type == FileType::directory;
        if (!reusable) {
            fail(source, error.message());
            return;
        }
    }
    copy_contents(source, source_status, destination);
}

void TreeCopy::fail(const std::string& entry, const std::string& reason)
{
    failures_.push_back(entry + " (" + reason + ")");
}

std::string TreeCopy::failure_summary() const
{
    std::string summary = "Could not copy " + std::to_string(failures_.size())
        + (failures_.size() == 1 ? " entry: " : " entries: ");
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        if (i > 0)
            summary += "; ";
        summary += failures_[i];
    }
    return summary;
}

} // namespace qvl
