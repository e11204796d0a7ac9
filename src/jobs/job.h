#pragma once
// Job: long file work that runs on a worker thread while the GUI thread polls its
// progress counters and may cancel it at any time. JobRunner owns the thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/diagnostics.h"

namespace qvl::jobs {

// One entry that the job could not handle, and why.
struct JobFailure {
    std::string entry; // native path bytes
    std::string reason;
};

// A snapshot of a job's counters, taken by the GUI thread.
struct JobProgress {
    std::string current_file;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool totals_known = false; // false while the job is still counting its work
    double elapsed_seconds = 0;
    double bytes_per_second = 0;
    std::optional<double> seconds_left; // only once totals are known and bytes flow
};

class Job {
public:
    Job() = default;
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Does the work on the calling thread and returns when it is done or cancelled.
    // An exception from the work ends it as a failure instead of escaping.
    void run();

    void cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }
    bool cancel_requested() const noexcept { return cancel_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& cancel_flag() const noexcept { return cancel_; }
    bool started() const noexcept { return started_.load(std::memory_order_acquire); }
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

    JobProgress progress() const;
    std::vector<JobFailure> failures() const;

protected:
    virtual void execute() = 0;

    void set_current_file(std::string path);
    void add_totals(std::uint64_t files, std::uint64_t bytes) noexcept;
    void set_totals_known() noexcept { totals_known_.store(true, std::memory_order_relaxed); }
    void add_files_done(std::uint64_t files) noexcept { files_done_.fetch_add(files, std::memory_order_relaxed); }
    void add_bytes_done(std::uint64_t bytes) noexcept { bytes_done_.fetch_add(bytes, std::memory_order_relaxed); }
    // Takes back bytes of an attempt that is repeated.
    void remove_bytes_done(std::uint64_t bytes) noexcept { bytes_done_.fetch_sub(bytes, std::memory_order_relaxed); }
    // `entry` is shortened for the message where it is very long (shortened_path).
    void add_failure(std::string entry, std::string reason);

private:
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> cancel_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> totals_known_{false};
    std::atomic<std::uint64_t> files_done_{0};
    std::atomic<std::uint64_t> files_total_{0};
    std::atomic<std::uint64_t> bytes_done_{0};
    std::atomic<std::uint64_t> bytes_total_{0};
    std::atomic<Clock::rep> start_ticks_{0};
    std::atomic<Clock::rep> end_ticks_{0};

    mutable std::mutex mutex_;
    std::string current_file_;
    std::vector<JobFailure> failures_;
};

// Runs one job on a thread of its own; the destructor cancels the job and joins.
class JobRunner {
public:
    explicit JobRunner(std::shared_ptr<Job> job);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    Job& job() const noexcept { return *job_; }
    const std::shared_ptr<Job>& shared_job() const noexcept { return job_; }
    // Blocks until the job has finished.
    void wait();

private:
    std::shared_ptr<Job> job_;
    std::thread thread_;
};

// The text of an errno value, thread-safe.
using qvl::errno_text;

// `path` as a message shows it: unchanged up to `limit` bytes; longer (a tree deeper
// than the system's path limit), its first and last components with "/…/" between,
// cut at slashes so that no name is split, within about `limit` bytes.
std::string shortened_path(std::string_view path, std::size_t limit = 240);

} // namespace qvl::jobs
