#include "jobs/remote_delete_job.h"

#include "core/platform/file_error.h"
#include "core/remote/remote_entry_path.h"
#include "jobs/conflict_resolution.h"
#include "jobs/entry_names.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

RemoteDeleteJob::RemoteDeleteJob(RemoteDeleteOptions options)
    : options_(std::move(options))
{
}

RemoteDeleteJob::~RemoteDeleteJob() = default;

void RemoteDeleteJob::execute()
{
    remote_ = job_connection(options_.connection, options_.host_key_question, options_.known_hosts_file, true);
    if (const auto opened = remote_->open(); !opened) {
        add_failure(connection_label(), opened.error().description);
        return;
    }
    const DisconnectAtEnd disconnect_at_end{*remote_};

    // The whole plan is listed first: it gives the totals, and a tree that cannot be
    // listed in full is left as it is rather than removed in part.
    std::vector<Node> plan;
    for (const auto& selected : options_.entries) {
        if (cancel_requested())
            return;
        set_current_file(selected.path);
        const RemoteDeleteEntry entry = as_listed_exactly(selected);
        if (entry.is_link && entry.is_dir) {
            add_failure(entry.path, make_error_code(FileError::link_to_directory).message());
            continue;
        }
        Node node{entry.path, entry.is_dir, {}};
        if (!entry.is_dir || scan(node, 0)) {
            add_totals(count(node), 0);
            plan.push_back(std::move(node));
        } else if (remote_->connection_lost() && !reconnect_after_failure()) {
            return;
        }
    }
    set_totals_known();
    for (const auto& node : plan) {
        if (cancel_requested())
            return;
        if (!remove(node) && remote_->connection_lost() && !reconnect_after_failure())
            return;
    }
}

RemoteDeleteEntry RemoteDeleteJob::as_listed_exactly(const RemoteDeleteEntry& selected)
{
    // The panel's row may come from a listing that shows a link to a folder as a folder
    // (MLSD): what the entry is comes from its folder's exact listing instead.
    const std::string folder = remote_folder_of(selected.path);
    const std::string name(remote_name_of(selected.path));
    if (folder.empty() || name.empty())
        return selected;
    auto listed = exact_listings_.find(folder);
    if (listed == exact_listings_.end())
        listed = exact_listings_.emplace(folder, remote_->list_directory(folder)).first;
    for (const auto& row : listed->second) {
        if (row.name == name)
            return RemoteDeleteEntry{selected.path, row.is_dir, row.is_link};
    }
    return selected;
}

bool RemoteDeleteJob::scan(Node& node, std::size_t depth)
{
    if (cancel_requested())
        return false;
    set_current_file(node.path);
    // Links are never entered; a folder reached twice is one the server shows as a
    // folder, and removing through it would reach what it leads to.
    if (const auto identity = remote_->folder_identity(node.path); identity && !folders_listed_.enter(*identity)) {
        add_failure(node.path, "A link back to a folder already listed, though the server shows it as a folder; "
                               "the selected entry was left as it is");
        return false;
    }
    const auto listing = remote_->list(node.path);
    if (!listing) {
        add_failure(node.path, "Cannot read the folder on the server: " + listing.error().description);
        return false;
    }
    for (const auto& entry : *listing) {
        const std::string name = entry.name;
        // The server chooses these names: none may lead the removal out of the folder.
        if (!valid_entry_name(name)) {
            add_failure(node.path, "The server lists an entry whose name cannot be used: \"" + name + "\"");
            return false;
        }
        // A link inside the tree goes itself; what it leads to is never entered.
        Node child{join_path(node.path, name), entry.is_dir && !entry.is_link, {}};
        if (const auto refusal = RemoteWalkRule::too_deep(entry, depth + 1)) {
            add_failure(child.path, *refusal);
            return false;
        }
        if (child.is_dir && !scan(child, depth + 1))
            return false;
        node.children.push_back(std::move(child));
    }
    return true;
}

std::uint64_t RemoteDeleteJob::count(const Node& node) const
{
    std::uint64_t entries = 1;
    for (const auto& child : node.children)
        entries += count(child);
    return entries;
}

bool RemoteDeleteJob::remove(const Node& node)
{
    for (const auto& child : node.children)
        if (!remove(child))
            return false;
    if (cancel_requested())
        return false;
    set_current_file(node.path);
    const auto removed = node.is_dir ? remote_->remove_directory(node.path) : remote_->remove_file(node.path);
    if (!removed) {
        std::string reason = removed.error().description;
        if (node.is_dir && remote_->listings_may_hide_entries())
            reason += " (the server refused \"LIST -a\", so entries whose names begin with a dot were not listed)";
        add_failure(node.path, std::move(reason));
        return false;
    }
    add_files_done(1);
    return true;
}

bool RemoteDeleteJob::reconnect_after_failure()
{
    const auto reopened = remote_->open();
    if (reopened)
        return true;
    add_failure(connection_label(), "The connection was lost and could not be opened again (" + reopened.error().description
                                        + "); the remaining entries were not deleted");
    return false;
}

std::string RemoteDeleteJob::connection_label() const
{
    return remote_connection_label(options_.connection);
}

} // namespace qvl::jobs
