#include "core/platform.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qvl::platform {

std::string home_directory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

} // namespace qvl::platform
