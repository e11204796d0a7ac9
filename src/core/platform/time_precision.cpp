#include "core/platform/time_precision.h"

#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace qvl::platform {

std::int64_t file_time_precision(const std::string& path)
{
#ifdef __linux__
    constexpr long msdos_magic = 0x4d44;    // vfat and msdos
    constexpr long exfat_magic = 0x2011BAB0;
    struct statfs info {};
    if (statfs(path.c_str(), &info) == 0 && (info.f_type == msdos_magic || info.f_type == exfat_magic))
        return 2;
#else
    (void)path;
#endif
    return 1;
}

} // namespace qvl::platform
