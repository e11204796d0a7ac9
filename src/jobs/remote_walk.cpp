/*
 * Judges links by path text and folders by depth, so a remote walk can stay out of an entry
 * without asking the server, and sets up and labels the connection a job uses. loop() joins a
 * relative link target to the folder that lists it, normalizes both paths and compares them. No
 * function here keeps state between calls.
 */
#include "jobs/remote_walk.h"

#include <vector>

namespace qvl::jobs {
namespace {

// Whether `ancestor` is `path` or a folder above it; both normalized.
bool is_same_or_above(std::string_view ancestor, std::string_view path)
{
    if (ancestor == path)
        return true;
    // The root already ends in a slash, so the last test would look for a second one and miss
    // "/a".
    if (ancestor == "/")
        return path.starts_with('/');
    if (!path.starts_with('/') && (ancestor == "." || ancestor == ".." || ancestor.starts_with("../")))
        return ancestor == "." || ancestor.find_first_not_of("./") == std::string_view::npos;
    // The slash after the prefix keeps siblings apart: "/a/b" is above "/a/b/c" but not above
    // "/a/bc".
    return path.size() > ancestor.size() && path.starts_with(ancestor) && path[ancestor.size()] == '/';
}

} // namespace

std::optional<std::string> RemoteWalkRule::too_deep(const FileInfo& entry, std::size_t depth)
{
    // Depth 256 is still entered, 257 is not; an entry that is not a folder passes at any depth.
    if (entry.is_dir && depth > max_depth)
        return "Too deeply nested: more than " + std::to_string(max_depth)
            + " levels of folders below the start; not entered";
    return std::nullopt;
}

bool RemoteWalkRule::loop(std::string_view folder, const FileInfo& entry)
{
    const auto target = remote_link_target(entry);
    if (!target)
        return false;
    const std::string here = normalized_remote_path(folder);
    // In "/a/b" the target "../.." becomes "/", which is above, so it is a loop; "../c" becomes
    // "/a/c" and is not.
    return is_same_or_above(normalized_remote_path(target->starts_with('/') ? *target : here + "/" + *target), here);
}

std::optional<std::string> remote_link_target(const FileInfo& entry)
{
    if (!entry.is_link || entry.link_target.empty())
        return std::nullopt;
    return entry.link_target;
}

std::unique_ptr<RemoteConnection> job_connection(const ConnectionInfo& info, HostKeyQuestion host_key_question,
                                                 const std::string& known_hosts_file, bool list_links_exactly)
{
    auto remote = std::make_unique<RemoteConnection>(info);
    remote->set_host_key_question(std::move(host_key_question));
    remote->set_list_links_exactly(list_links_exactly);
    remote->set_list_hidden_entries(true);
    if (!known_hosts_file.empty())
        remote->set_known_hosts_file(known_hosts_file);
    return remote;
}

std::string remote_connection_label(const ConnectionInfo& info)
{
    if (info.name && !info.name->empty())
        return *info.name;
    return info.username.value_or("") + "@" + info.host.value_or("");
}

std::string normalized_remote_path(std::string_view path)
{
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        // A ".." drops the part before it. With none left to drop, a relative path keeps it and an
        // absolute one ignores it: "a/../../b" becomes "../b", "/../b" becomes "/b".
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !absolute)
            parts.push_back(part);
    }
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += '/';
        text += parts[i];
    }
    return text.empty() ? "." : text;
}

} // namespace qvl::jobs
