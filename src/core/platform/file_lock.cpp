/*
 * Opens the lock file, creating it if needed, and blocks until this open file holds the exclusive
 * flock.
 */
#include "core/platform/file_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>

namespace qvl::files {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600))
{
    if (!fd_)
        throw std::system_error(errno, std::generic_category(), "cannot open " + lock_file.string());
    // A signal can interrupt the wait, which then starts again; other failures throw.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot lock " + lock_file.string());
    }
}

} // namespace qvl::files
