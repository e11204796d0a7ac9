/*
 * Finds unused names by counting up from 2 until a probe, on the local disk or supplied by the
 * caller, reports the candidate free.
 */
#include "jobs/entry_names.h"

#include "core/platform/platform.h"

namespace qvl::jobs {

bool name_taken(const std::string& folder, const std::string& name)
{
    return platform::entry_exists(join_path(folder, name));
}

std::string free_name(const std::string& folder, std::string_view name, bool is_dir)
{
    return free_name(name, is_dir, [&folder](const std::string& candidate) { return name_taken(folder, candidate); });
}

std::string free_name(std::string_view name, bool is_dir, const std::function<bool(const std::string&)>& taken)
{
    std::string_view stem = name;
    std::string_view suffix;
    const auto dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and ".gz", giving "a.tar (2).gz"; ".bashrc" and "name." stay
    // whole and become ".bashrc (2)" and "name. (2)".
    if (!is_dir && dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    for (unsigned n = 2;; ++n) {
        std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(suffix);
        if (!taken(candidate))
            return candidate;
        if (n > 100000)
            return candidate;
    }
}

} // namespace qvl::jobs
