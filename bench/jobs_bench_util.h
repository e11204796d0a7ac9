#pragma once
// Shared by the job benchmarks: a data folder under /tmp kept between runs, running a
// reference program without a shell, timing, and the ratio line.

#include "bench_summary.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

// Benchmark data lives here and is reused by later runs; `touch`ed markers say a data
// set is complete, so an interrupted generation is redone.
inline fs::path data_root()
{
    const char* env = std::getenv("QVL_BENCH_DATA");
    return env && *env ? fs::path(env) : fs::path("/tmp/qvl-bench-data");
}

inline bool data_ready(const fs::path& marker)
{
    return fs::exists(marker);
}

inline void mark_ready(const fs::path& marker)
{
    std::ofstream(marker) << "ok\n";
}

// Runs `argv` with standard output sent to /dev/null; returns the exit status.
inline int run_quiet(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename Work>
double seconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The machine is shared: each side is timed `rounds` times, the two sides taking turns
// (`prepare` runs untimed before every attempt), and the best time of each counts.
struct Pair {
    double ours;
    double theirs;
};
template <typename Prepare, typename Ours, typename Theirs>
Pair best_of(int rounds, Prepare&& prepare, Ours&& ours, Theirs&& theirs)
{
    Pair best{1e100, 1e100};
    for (int i = 0; i < rounds; ++i) {
        prepare();
        best.theirs = std::min(best.theirs, seconds(theirs));
        prepare();
        best.ours = std::min(best.ours, seconds(ours));
    }
    return best;
}
constexpr int rounds = 3;

inline void report(const char* what, const char* reference, Pair times, double target)
{
    const double ratio = times.ours / times.theirs;
    std::printf("%-34s ours %7.3f s  %-12s %7.3f s  ratio %.2f (target <= %.2f) %s\n", what, times.ours, reference,
                times.theirs, ratio, target, ratio <= target ? "OK" : "MISSED");
    bench_summary::print(what, bench_summary::value(times.ours, "s"),
                         std::string(reference) + " " + bench_summary::value(times.theirs, "s"), ratio, target);
}

// Fills a file with `size` bytes of cheap pseudo-random data.
inline void write_data_file(const fs::path& path, std::uint64_t size, std::uint64_t seed)
{
    std::vector<std::uint64_t> block(1 << 17);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
        std::fwrite(block.data(), 1, n, out);
        written += n;
    }
    std::fclose(out);
}

// 1 GiB file shared by the copy and checksum benchmarks.
inline fs::path big_file()
{
    const fs::path folder = data_root() / "big";
    const fs::path file = folder / "big.bin";
    if (!data_ready(folder / ".ready")) {
        std::printf("generating %s ...\n", file.c_str());
        fs::create_directories(folder);
        write_data_file(file, 1ULL << 30, 1);
        mark_ready(folder / ".ready");
    }
    return file;
}

// 10,000 files of 10 KiB in 100 folders, shared by the copy and checksum benchmarks.
inline fs::path small_tree()
{
    const fs::path root = data_root() / "small";
    const fs::path tree = root / "tree";
    if (!data_ready(root / ".ready")) {
        std::printf("generating %s ...\n", tree.c_str());
        fs::remove_all(root);
        for (int d = 0; d < 100; ++d) {
            const fs::path folder = tree / ("folder" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f)
                write_data_file(folder / ("file" + std::to_string(f) + ".dat"), 10 * 1024,
                                static_cast<std::uint64_t>(d * 100 + f + 2));
        }
        mark_ready(root / ".ready");
    }
    return tree;
}

// Reads a tree once so both sides of a comparison start from a warm page cache.
inline void warm(const fs::path& path)
{
    run_quiet({"cat", path.string()});
}
inline void warm_tree(const fs::path& path)
{
    run_quiet({"sh", "-c", "find \"$0\" -type f -exec cat {} + > /dev/null", path.string()});
}

} // namespace bench
