// Times FileManager::list_directory beside GNU `ls -l` on the same folders of 10,000,
// 100,000 and 1,000,000 entries, and measures the memory a listing needs per record.
//
// Usage: bench_listing [--sizes 10000,100000,1000000] [--runs N] [--dir PARENT] [--keep]
// The folders are made in a fresh temporary folder under PARENT (default /tmp) and
// removed at the end unless --keep is given.

#include "jobs/file_manager.h"
#include "core/config/qvl_config.h"
#include "bench_summary.h"
#include "listing_bench_util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace listing_bench;

namespace {

// Fills a folder for each requested size, lists it by turns with list_directory and `ls -l`, and
// compares the medians of wall and CPU time. The memory per record is then taken in a forked
// child, which sends its figures back through a pipe. Folders and configuration live under one
// temporary root, which is also removed after a failure unless it is to be kept. A missed target
// shows in the table but leaves the exit status at 0; an exception makes it 1.
constexpr double target_ratio = 0.5;

// Both clocks are read while the records are still alive, so freeing them is not counted. A wrong
// record count throws, because the time of an incomplete listing would say nothing.
Timing time_listing(const FileManager& manager, const fs::path& folder, std::size_t expected)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto records = manager.list_directory(folder.string());
    const double wall = seconds_since(start);
    ::getrusage(RUSAGE_SELF, &after);
    if (records.size() != expected)
        throw std::runtime_error("listing gave " + std::to_string(records.size()) + " records, expected "
                                 + std::to_string(expected));
    return {wall, cpu_seconds(after) - cpu_seconds(before)};
}

// Holds plain numbers only, so that the child can send it through the pipe as raw bytes.
struct MemoryUse {
    double peak_per_record = 0; // growth of the resident peak during the call
    double kept_per_record = 0; // heap held by the returned records
};

// Measured in a child process so that each listing starts from a clean heap.
MemoryUse measure_memory(const FileManager& manager, const fs::path& folder, std::size_t count)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Hand the heap the parent left behind back to the system, then reset the
        // resident peak, so the growth below is this listing's own.
        ::malloc_trim(0);
        // The temporary stream closes at the end of this statement, so the reset has taken place
        // before the baseline is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long rss_before = status_kb("VmRSS:");
        // Large blocks are mapped apart from the heap: count both.
        const auto heap_in_use = [] {
            const auto info = ::mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const auto heap_before = heap_in_use();
        // The records must stay alive until the second heap reading, which would otherwise miss
        // what they hold.
        const auto records = manager.list_directory(folder.string());
        const auto heap_after = heap_in_use();
        const long peak_after = status_kb("VmHWM:");
        MemoryUse use;
        // The status figures are in kB: a growth of 20,000 kB over 100,000 records gives 204.8
        // bytes each.
        use.peak_per_record = double(peak_after - rss_before) * 1024.0 / double(count);
        use.kept_per_record = double(heap_after - heap_before) / double(count);
        // The child leaves through _exit, which skips destructors and does not flush the output
        // buffers inherited from the parent; a normal exit could print their text twice.
        if (::write(pipe_fds[1], &use, sizeof use) != sizeof use)
            ::_exit(1);
        ::_exit(records.size() == count ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    MemoryUse use;
    // The parent has closed its own write end, so a child that dies early, or a fork that failed,
    // gives end of file here instead of a wait without end. The size check below turns that into
    // an exception.
    const auto got = ::read(pipe_fds[0], &use, sizeof use);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof use)
        throw std::runtime_error("memory measurement failed");
    return use;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes{10'000, 100'000, 1'000'000};
    int runs = 3;
    std::string parent = "/tmp";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value but stands last fails this test and ends up at the usage
        // message. A run count that is not a number becomes 0 in atoi and is raised to 1.
        if (arg == "--sizes" && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (arg == "--keep")
            keep = true;
        else {
            std::cerr << "usage: bench_listing [--sizes N,N,...] [--runs N] [--dir PARENT] [--keep]\n";
            return 2;
        }
    }

    // Declared outside the try blocks because the cleanup at the end needs it after a failure as
    // well.
    fs::path root;
    try {
        root = make_bench_root(parent, "qvl-bench-listing");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    int result = 0;
    try {
        fs::create_directory(root / "home");
        QVLConfig config(root / "home");
        FileManager manager(config);
        std::printf("list_directory beside `ls -l` (LC_ALL=C.UTF-8, output to /dev/null), median of %d runs\n", runs);
        std::printf("wall = elapsed time; cpu = user + system time of the process, less disturbed by other load\n");
        std::printf("target: list_directory <= %.1f x ls -l\n\n", target_ratio);
        std::printf("%9s %8s | %9s %9s %6s | %9s %9s %6s | %6s | %13s %13s\n", "entries", "create s", "wall list",
                    "wall ls", "ratio", "cpu list", "cpu ls", "ratio", "target", "peak B/record", "kept B/record");
        for (const std::size_t count : sizes) {
            const fs::path folder = root / ("entries-" + std::to_string(count));
            const auto created = std::chrono::steady_clock::now();
            populate(folder, count);
            const double create_seconds = seconds_since(created);

            // One untimed round of each so both read a warm cache.
            time_listing(manager, folder, count);
            time_ls(folder);
            // The two sides take turns, so a slow change in the load of the machine touches both
            // alike.
            std::vector<Timing> ours, theirs;
            for (int run = 0; run < runs; ++run) {
                ours.push_back(time_listing(manager, folder, count));
                theirs.push_back(time_ls(folder));
            }
            const Timing list = median(ours);
            const Timing ls = median(theirs);
            const double wall_ratio = list.wall / ls.wall;
            const double cpu_ratio = list.cpu / ls.cpu;
            const MemoryUse memory = measure_memory(manager, folder, count);
            // Both ratios must hold for "met"; a wall ratio of 0.45 with a CPU ratio of 0.60 is
            // "mixed".
            const char* verdict = wall_ratio <= target_ratio && cpu_ratio <= target_ratio ? "met"
                : wall_ratio <= target_ratio || cpu_ratio <= target_ratio               ? "mixed"
                                                                                       : "MISSED";
            std::printf("%9zu %8.2f | %8.3fs %8.3fs %6.2f | %8.3fs %8.3fs %6.2f | %6s | %13.0f %13.0f\n", count,
                        create_seconds, list.wall, ls.wall, wall_ratio, list.cpu, ls.cpu, cpu_ratio, verdict,
                        memory.peak_per_record, memory.kept_per_record);
            bench_summary::print("list_directory, " + std::to_string(count) + " entries",
                                 bench_summary::value(list.wall, "s"), "ls -l " + bench_summary::value(ls.wall, "s"),
                                 wall_ratio, target_ratio);
            // Shows each row as soon as it is measured, even through a pipe, and leaves no pending
            // text for the next fork to copy.
            std::fflush(stdout);
            if (!keep) {
                FileManager(config).delete_file(folder.string());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_listing: %s\n", error.what());
        result = 1;
    }
    if (!keep) {
        // With an error code the removal does not throw, so a leftover folder cannot change the
        // result.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return result;
}
