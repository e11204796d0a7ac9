#include "jobs/delete_job.h"

#include "jobs/conflict_resolution.h"
#include "jobs/file_ops.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {

RemoteDeleteJob::RemoteDeleteJob(RemoteDeleteOptions options)
    : options_(std::move(options))
{
}

RemoteDeleteJob::~RemoteDeleteJob() = default;

void RemoteDeleteJob::execute()
{
    remote_ = std::make_unique<RemoteConnection>(options_.connection);
    remote_->set_host_key_question(options_.host_key_question);
    if (!options_.known_hosts_file.empty())
        remote_->set_known_hosts_file(options_.known_hosts_file);
    if (!remote_->connect()) {
        add_failure(connection_label(), remote_->last_error());
        return;
    }
    struct Disconnect {
        RemoteConnection& remote;
        ~Disconnect() { remote.disconnect(); }
    } disconnect_at_end{*remote_};

    // The whole plan is listed first: it gives the totals, and a tree that cannot be
    // listed in full is left as it is rather than removed in part.
    std::vector<Node> plan;
    for (const auto& entry : options_.entries) {
        if (cancel_requested())
            return;
        set_current_file(entry.path);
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

bool RemoteDeleteJob::scan(Node& node, std::size_t depth)
{
    if (cancel_requested())
        return false;
    set_current_file(node.path);
    const auto listing = remote_->list_directory(node.path);
    if (!remote_->last_error().empty()) {
        add_failure(node.path, "Cannot read the folder on the server: " + remote_->last_error());
        return false;
    }
    for (const auto& entry : listing) {
        const std::string name = remote_listed_name(entry);
        if (name == "." || name == "..")
            continue;
        // The server chooses these names: none may lead the removal out of the folder.
        if (!valid_entry_name(name)) {
            add_failure(node.path, "The server lists an entry whose name cannot be used: \"" + name + "\"");
            return false;
        }
        Node child{join_path(node.path, name), entry.is_dir, {}};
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
    if (!(node.is_dir ? remote_->remove_directory(node.path) : remote_->remove_file(node.path))) {
        add_failure(node.path, remote_->last_error());
        return false;
    }
    add_files_done(1);
    return true;
}

bool RemoteDeleteJob::reconnect_after_failure()
{
    if (remote_->connect())
        return true;
    add_failure(connection_label(), "The connection was lost and could not be opened again (" + remote_->last_error()
                                        + "); the remaining entries were not deleted");
    return false;
}

std::string RemoteDeleteJob::connection_label() const
{
    return remote_connection_label(options_.connection);
}

} // namespace qvl::jobs
