#pragma once
// For the platform layer's POSIX sources: the error a failed system call left in errno.
#include <cerrno>
#include <system_error>

namespace qvl::platform {

inline std::error_code last_error()
{
    return {errno, std::generic_category()};
}

} // namespace qvl::platform
