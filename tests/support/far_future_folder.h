#pragma once
// A folder on tmpfs (/dev/shm) holding "fine.txt" and one file whose modification time
// lies far beyond what the local-time conversion can take. tmpfs stores such a time;
// ext4 would clamp it, so tests check time_stored() before they rely on it. The folder
// is removed with everything in it at the end.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

class FarFutureFolder {
public:
    static constexpr std::int64_t far_time = INT64_C(1) << 60;

    explicit FarFutureFolder(const std::string& far_name)
    {
        if (!std::filesystem::is_directory("/dev/shm"))
            return;
        std::string pattern = "/dev/shm/qvl-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        std::ofstream(path_ / "fine.txt") << "x";
        const auto far = path_ / far_name;
        std::ofstream(far) << "x";
        const timespec times[2] = {{static_cast<time_t>(far_time), 0}, {static_cast<time_t>(far_time), 0}};
        ::utimensat(AT_FDCWD, far.c_str(), times, 0);
        struct stat status {};
        stored_ = ::stat(far.c_str(), &status) == 0 && status.st_mtim.tv_sec == far_time;
    }
    ~FarFutureFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    FarFutureFolder(const FarFutureFolder&) = delete;
    FarFutureFolder& operator=(const FarFutureFolder&) = delete;

    bool available() const { return !path_.empty(); }
    bool time_stored() const { return stored_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool stored_ = false;
};
