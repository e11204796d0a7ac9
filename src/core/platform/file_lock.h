#pragma once
// An exclusive advisory lock on a lock file, held for the object's life, so that
// program instances take turns at a read-change-write of a shared file. flock(2) locks
// belong to one open file, so two objects exclude each other in one process as well
// as across processes.

#include <filesystem>

#include "core/platform/unique_fd.h"

namespace qvl::files {

class ExclusiveFileLock {
public:
    // Creates `lock_file` (mode 0600) when missing and waits for the lock. Throws
    // std::system_error naming the file when it cannot be opened or locked.
    explicit ExclusiveFileLock(const std::filesystem::path& lock_file);
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    // Closing the file releases the lock.
    ~ExclusiveFileLock() = default;

private:
    platform::UniqueFd fd_;
};

} // namespace qvl::files
