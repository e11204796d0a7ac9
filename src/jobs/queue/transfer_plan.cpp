#include "jobs/queue/transfer_plan.h"

#include "core/platform/platform.h"
#include "jobs/conflict_resolution.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qvl::queue {
namespace {

bool is_file_item(const QueueItem& item)
{
    return !item.directory;
}

} // namespace

std::size_t TransferPlan::item_count() const
{
    std::size_t count = files.size();
    for (const PlannedFolder& folder : folders)
        count += folder.items.size();
    return count;
}

TransferPlanJob::TransferPlanJob(TransferRequest request)
    : request_(std::move(request))
{
}

TransferPlanJob::TransferPlanJob(TransferRequest request, std::unique_ptr<RemoteConnection> remote)
    : request_(std::move(request))
    , remote_(std::move(remote))
{
}

TransferPlanJob::~TransferPlanJob() = default;

void TransferPlanJob::stop() noexcept
{
    cancel();
    // Made in the constructor, so never swapped under this call.
    if (remote_)
        remote_->abort();
}

void TransferPlanJob::execute()
{
    const bool upload = request_.direction == TransferDirection::upload;
    std::optional<jobs::DisconnectAtEnd> disconnect_at_end;
    if (upload) {
        for (const std::string& source : request_.sources) {
            if (cancel_requested())
                break;
            plan_upload(source);
        }
    } else {
        if (!remote_) {
            add_failure(request_.connection, "No connection to walk the server's folders");
            return;
        }
        // A stop() that came first has cut this already: the abort stays in force.
        if (!remote_->connected()) {
            if (const auto opened = remote_->open(); !opened) {
                add_failure(jobs::remote_connection_label(remote_->info()), opened.error().description);
                return;
            }
        }
        disconnect_at_end.emplace(*remote_); // built in place: a moved one would disconnect at once
        platform::FileStatus st;
        if (const auto error = platform::status(request_.destination, st)) {
            add_failure(request_.destination, jobs::errno_text(error.value()));
            return;
        }
        if (st.type != platform::FileType::directory) {
            add_failure(request_.destination, jobs::errno_text(ENOTDIR));
            return;
        }
        for (const std::string& source : request_.sources) {
            if (cancel_requested())
                break;
            plan_download(source);
        }
    }
    set_totals_known();
}

QueueItem TransferPlanJob::item(std::string source, std::string destination, std::int64_t size) const
{
    QueueItem planned;
    planned.connection = request_.connection;
    planned.direction = request_.direction;
    planned.source = std::move(source);
    planned.destination = std::move(destination);
    planned.size = size;
    planned.move = request_.move;
    return planned;
}

void TransferPlanJob::add_folder(const std::string& source, const std::string& destination,
                                 std::vector<QueueItem> items)
{
    PlannedFolder planned{item(source, destination, 0), std::move(items)};
    planned.folder.folder = true;
    for (const QueueItem& file : planned.items)
        if (is_file_item(file))
            planned.folder.size += file.size;
    plan_.folders.push_back(std::move(planned));
}

void TransferPlanJob::make_if_empty(const std::string& path, const std::string& destination, std::size_t first,
                                    std::vector<QueueItem>& items)
{
    if (std::any_of(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(), is_file_item))
        return;
    QueueItem made = item(path, destination, 0);
    made.directory = true;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(first), std::move(made));
}

// ---- Local sources ----------------------------------------------------------------------

void TransferPlanJob::plan_upload(const std::string& source)
{
    const std::string name(platform::final_component(source));
    if (!jobs::valid_entry_name(name)) {
        add_failure(source, "This entry cannot be transferred by its path");
        return;
    }
    const std::string destination = platform::join_path(request_.destination, name);
    platform::FileStatus st;
    if (const auto error = platform::status(source, st)) {
        platform::FileStatus link;
        // A link whose target is missing has nothing to transfer; a link loop is a failure.
        const bool dangling = error == std::errc::no_such_file_or_directory && !platform::link_status(source, link)
            && link.type == platform::FileType::symlink;
        if (!dangling)
            add_failure(source, jobs::errno_text(error.value()));
        return;
    }
    add_totals(1, 0);
    if (st.type == platform::FileType::regular) {
        plan_.files.push_back(item(source, destination, static_cast<std::int64_t>(st.size)));
        return;
    }
    if (st.type != platform::FileType::directory)
        return; // pipes, sockets and devices are left out, as the local copy does
    std::vector<QueueItem> items;
    LocalAncestors ancestors;
    walk_local(source, destination, ancestors, items);
    if (!cancel_requested())
        add_folder(source, destination, std::move(items));
}

void TransferPlanJob::walk_local(const std::string& path, const std::string& destination, LocalAncestors& ancestors,
                                 std::vector<QueueItem>& items)
{
    set_current_file(path);
    platform::FileStatus st;
    if (const auto error = platform::status(path, st)) {
        add_failure(path, jobs::errno_text(error.value()));
        return;
    }
    const std::pair<std::uint64_t, std::uint64_t> id{st.device, st.inode};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        add_failure(path, "File system loop: a link leads back to a folder that contains it");
        return;
    }
    std::vector<platform::DirectoryEntry> entries;
    if (const auto error = platform::directory_entries(path, entries)) {
        add_failure(path, error.message());
        return;
    }
    const std::size_t first = items.size();
    ancestors.push_back(id);
    for (const platform::DirectoryEntry& entry : entries) {
        if (cancel_requested())
            break;
        const std::string child = platform::join_path(path, entry.name);
        const std::string child_destination = platform::join_path(destination, entry.name);
        platform::FileStatus child_status;
        if (const auto error = platform::status(child, child_status)) {
            platform::FileStatus link;
            const bool dangling = error == std::errc::no_such_file_or_directory
                && !platform::link_status(child, link) && link.type == platform::FileType::symlink;
            if (!dangling)
                add_failure(child, jobs::errno_text(error.value()));
            continue;
        }
        add_totals(1, 0);
        if (child_status.type == platform::FileType::regular)
            items.push_back(item(child, child_destination, static_cast<std::int64_t>(child_status.size)));
        else if (child_status.type == platform::FileType::directory)
            walk_local(child, child_destination, ancestors, items);
    }
    ancestors.pop_back();
    make_if_empty(path, destination, first, items);
}

// ---- Remote sources ---------------------------------------------------------------------

void TransferPlanJob::plan_download(const std::string& source)
{
    set_current_file(source);
    const std::string name(platform::final_component(source));
    if (!jobs::valid_entry_name(name)) {
        add_failure(source, "This entry cannot be transferred by its path");
        return;
    }
    const auto status = remote_->stat(source);
    if (!status) {
        add_failure(source, status.error().description);
        return;
    }
    if (!status->exists) {
        add_failure(source, "No such file or folder on the server");
        return;
    }
    add_totals(1, 0);
    const std::string destination = platform::join_path(request_.destination, name);
    if (!status->is_dir) {
        plan_.files.push_back(item(source, destination, static_cast<std::int64_t>(status->size)));
        return;
    }
    if (!enter_remote_folder(source))
        return;
    std::vector<QueueItem> items;
    walk_remote(source, destination, 0, items);
    if (!cancel_requested())
        add_folder(source, destination, std::move(items));
}

bool TransferPlanJob::enter_remote_folder(const std::string& path)
{
    // A server that cannot tell leaves the depth limit and the link text as the bounds.
    const auto identity = remote_->folder_identity(path);
    if (!identity || remote_folders_.enter(*identity))
        return true;
    add_failure(path, "Skipped: a link back to a folder already copied");
    return false;
}

void TransferPlanJob::walk_remote(const std::string& path, const std::string& destination, std::size_t depth,
                                  std::vector<QueueItem>& items)
{
    set_current_file(path);
    auto listing = remote_->list(path);
    if (!listing) {
        add_failure(path, listing.error().description);
        return;
    }
    if (remote_->listings_may_hide_entries() && !hidden_entries_reported_) {
        hidden_entries_reported_ = true;
        add_failure(path, "The server refused \"LIST -a\", so entries whose names begin with a dot may have "
                          "been left out");
    }
    const std::size_t first = items.size();
    for (const FileInfo& entry : *listing) {
        if (cancel_requested())
            break;
        // The server chooses these names: none may reach outside the local destination.
        if (!jobs::valid_entry_name(entry.name)) {
            add_failure(path, "The server lists an entry whose name cannot be used: \"" + entry.name + "\"");
            continue;
        }
        const std::string child = platform::join_path(path, entry.name);
        const std::string child_destination = platform::join_path(destination, entry.name);
        if (const auto refusal = jobs::RemoteWalkRule::too_deep(entry, depth + 1)) {
            add_failure(child, *refusal);
            continue;
        }
        if (jobs::RemoteWalkRule::loop(path, entry)) {
            add_failure(child, "Skipped: a link back to a folder already copied");
            continue;
        }
        add_totals(1, 0);
        if (!entry.is_dir) {
            items.push_back(item(child, child_destination, static_cast<std::int64_t>(entry.size)));
            continue;
        }
        if (enter_remote_folder(child))
            walk_remote(child, child_destination, depth + 1, items);
    }
    make_if_empty(path, destination, first, items);
}

} // namespace qvl::queue
