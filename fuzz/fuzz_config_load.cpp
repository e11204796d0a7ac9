// Feeds arbitrary bytes to the settings loader as the content of config.json. The load
// must never crash, must always give a map, and what it gives must survive being written
// and read back unchanged.

#include "core/config/qvl_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::filesystem::path make_home()
{
    // Every save ends with fsync: a memory-backed folder keeps that cheap.
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qvl-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

struct FuzzHome {
    std::filesystem::path path = make_home();
    QVLConfig config{path};
    ~FuzzHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

FuzzHome& fuzz_home()
{
    static FuzzHome home;
    return home;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader's diagnostics would drown libFuzzer's own output on stderr.
    const int null_output = ::open("/dev/null", O_WRONLY);
    if (null_output >= 0) {
        ::dup2(null_output, STDOUT_FILENO);
        ::close(null_output);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QVLConfig& config = fuzz_home().config;
    {
        std::ofstream file(config.config_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const SettingsValue loaded = config.load_config();
    if (!loaded.is_object())
        std::abort();

    // What was loaded is written back in the file layout and must read back equal.
    config.config = loaded;
    config.save_config();
    if (config.load_config() != loaded)
        std::abort();
    return 0;
}
