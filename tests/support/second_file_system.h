#pragma once
// A folder on a file system other than a given folder's, for moves and copies that cross
// file systems. As root it is a tmpfs mounted for the test, of the size the test asks for,
// so that a test can fill it; otherwise (or when mounting is not allowed) a fresh folder
// in /dev/shm, when that is another file system. Either goes away with everything in it.

#include "temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class SecondFileSystem {
public:
    // `tmpfs_options` are the mount's options, such as "size=2m".
    explicit SecondFileSystem(const std::filesystem::path& near, const std::string& tmpfs_options = "size=64m")
    {
        if (mount_tmpfs(tmpfs_options))
            return;
        const std::filesystem::path shm = "/dev/shm";
        struct stat shm_status {};
        struct stat near_status {};
        if (::stat(shm.c_str(), &shm_status) != 0 || !S_ISDIR(shm_status.st_mode)) {
            reason_ += "; no /dev/shm";
        } else if (::stat(near.c_str(), &near_status) != 0 || shm_status.st_dev == near_status.st_dev) {
            reason_ += "; /dev/shm is on the same file system as " + near.string();
        } else {
            shared_memory_folder_.emplace(shm);
            path_ = shared_memory_folder_->path();
        }
    }
    ~SecondFileSystem()
    {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
            ::rmdir(path_.c_str());
        }
    }
    SecondFileSystem(const SecondFileSystem&) = delete;
    SecondFileSystem& operator=(const SecondFileSystem&) = delete;

    // The folder is on another file system than `near`.
    bool available() const { return !path_.empty(); }
    // It is a tmpfs of the asked size of its own, which a test may fill.
    bool mounted() const { return mounted_; }
    // Why there is no tmpfs of its own (and, when unavailable, no folder at all).
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool mount_tmpfs(const std::string& options)
    {
        if (::geteuid() != 0) {
            reason_ = "mounting a tmpfs needs root";
            return false;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "qvl-tmpfs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            reason_ = std::string("mkdtemp failed: ") + std::strerror(errno);
            return false;
        }
        if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            ::rmdir(pattern.c_str());
            return false;
        }
        path_ = pattern;
        mounted_ = true;
        return true;
    }

    std::filesystem::path path_;
    bool mounted_ = false;
    std::optional<TempDir> shared_memory_folder_;
    std::string reason_;
};
