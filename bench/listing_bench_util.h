#pragma once
// Shared pieces of the listing benchmarks: folders of many entries with varied names,
// timing of GNU `ls -l` on them, and readings of the process's memory.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace listing_bench {

namespace fs = std::filesystem;

// Names of many shapes: plain ASCII, capitals, several suffixes, Latin, Greek and CJK
// letters, a few names that are not valid UTF-8, and about one folder in 40.
inline std::string entry_name(std::size_t i, bool& is_dir)
{
    is_dir = i % 40 == 7;
    char text[128];
    switch (i % 10) {
    case 0: std::snprintf(text, sizeof text, "file_%07zu.txt", i); break;
    case 1: std::snprintf(text, sizeof text, "Report %zu.PDF", i); break;
    case 2: std::snprintf(text, sizeof text, "donn\xC3\xA9" "es_%zu.csv", i); break;
    case 3: std::snprintf(text, sizeof text, "IMG_%zu.JPG", i); break;
    case 4: std::snprintf(text, sizeof text, "\xCE\xA6\xCF\x89\xCF\x84\xCE\xBF_%zu.png", i); break; // Φωτο
    case 5: std::snprintf(text, sizeof text, "\xE5\x86\x99\xE7\x9C\x9F_%zu.jpeg", i); break;       // 写真
    case 6: std::snprintf(text, sizeof text, "README_%zu", i); break;
    case 7: std::snprintf(text, sizeof text, "project-%zu", i); break;
    case 8: std::snprintf(text, sizeof text, "archive.%zu.tar.gz", i); break;
    default:
        if (i % 1000 == 9)
            std::snprintf(text, sizeof text, "caf\xE9_%zu.doc", i); // Latin-1, not UTF-8
        else
            std::snprintf(text, sizeof text, "\xC3\x9C" "bersicht_%zu.xlsx", i);
        break;
    }
    return text;
}

// Fills `folder` with `count` entries, each with its own modification time.
inline void populate(const fs::path& folder, std::size_t count)
{
    fs::create_directories(folder);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw std::runtime_error("cannot open " + folder.string());
    const std::int64_t base = 1'500'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        bool is_dir = false;
        const std::string name = entry_name(i, is_dir);
        const timespec times[2] = {{static_cast<time_t>(base + i * 37), 0},
                                   {static_cast<time_t>(base + i * 37), static_cast<long>(i % 1000) * 1000}};
        if (is_dir) {
            if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error("mkdir failed: " + name);
            ::utimensat(dir, name.c_str(), times, 0);
        } else {
            const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::runtime_error("create failed: " + name);
            ::futimens(fd, times);
            ::close(fd);
        }
    }
    ::close(dir);
}

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpu_seconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall-clock time, and processor time (user + system), which other load on the
// machine disturbs far less.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

inline Timing time_ls(const fs::path& folder)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::execlp("ls", "ls", "-l", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const Timing timing{seconds_since(start), cpu_seconds(usage)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ls -l failed");
    return timing;
}

inline Timing median(const std::vector<Timing>& timings)
{
    std::vector<double> wall, cpu;
    for (const auto& timing : timings) {
        wall.push_back(timing.wall);
        cpu.push_back(timing.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

inline long status_kb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}


// A fresh folder `parent`/`prefix`-XXXXXX for one run of a benchmark; throws on failure.
inline fs::path make_bench_root(const std::string& parent, const std::string& prefix)
{
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder in " + parent + ": " + std::strerror(errno));
    return pattern;
}

// "10000,100000" -> {10000, 100000}
inline std::vector<std::size_t> parse_sizes(const std::string& text)
{
    std::vector<std::size_t> sizes;
    for (std::size_t start = 0; start < text.size();) {
        const auto comma = text.find(',', start);
        sizes.push_back(std::stoul(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return sizes;
}

} // namespace listing_bench
