#include "core/remote/remote_entry_path.h"

#include "core/platform/platform.h"

namespace qvl {

std::string remote_entry_path(std::string_view directory, std::string_view name)
{
    std::string joined;
    joined.reserve(directory.size() + 1 + name.size());
    joined.append(directory).append("/").append(name);

    std::string reduced;
    reduced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') {
            reduced += '/';
            i += 2;
        } else {
            reduced += joined[i];
            ++i;
        }
    }
    return reduced;
}

// Server paths split at "/" as POSIX paths do: one rule for both.
std::string remote_folder_of(std::string_view path)
{
    return platform::folder_of(path);
}

std::string_view remote_name_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace qvl
