#include "jobs/job.h"

#include <cstring>
#include <exception>

namespace qvl::jobs {

void Job::run()
{
    start_ticks_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    started_.store(true, std::memory_order_release);
    try {
        execute();
    } catch (const std::exception& error) {
        add_failure({}, std::string("Unexpected error: ") + error.what());
    } catch (...) {
        add_failure({}, "Unexpected error");
    }
    set_current_file({});
    end_ticks_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
}

JobProgress Job::progress() const
{
    JobProgress p;
    {
        std::lock_guard lock(mutex_);
        p.current_file = current_file_;
    }
    p.files_done = files_done_.load(std::memory_order_relaxed);
    p.files_total = files_total_.load(std::memory_order_relaxed);
    p.bytes_done = bytes_done_.load(std::memory_order_relaxed);
    p.bytes_total = bytes_total_.load(std::memory_order_relaxed);
    p.totals_known = totals_known_.load(std::memory_order_relaxed);
    if (!started())
        return p;

    const auto start = Clock::time_point(Clock::duration(start_ticks_.load(std::memory_order_relaxed)));
    const auto end = finished() ? Clock::time_point(Clock::duration(end_ticks_.load(std::memory_order_relaxed)))
                                : Clock::now();
    p.elapsed_seconds = std::chrono::duration<double>(end - start).count();
    if (p.elapsed_seconds > 0)
        p.bytes_per_second = static_cast<double>(p.bytes_done) / p.elapsed_seconds;
    if (p.totals_known && p.bytes_per_second > 0 && p.bytes_total >= p.bytes_done)
        p.seconds_left = static_cast<double>(p.bytes_total - p.bytes_done) / p.bytes_per_second;
    return p;
}

std::vector<JobFailure> Job::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

void Job::set_current_file(std::string path)
{
    std::lock_guard lock(mutex_);
    current_file_ = std::move(path);
}

void Job::add_totals(std::uint64_t files, std::uint64_t bytes) noexcept
{
    files_total_.fetch_add(files, std::memory_order_relaxed);
    bytes_total_.fetch_add(bytes, std::memory_order_relaxed);
}

void Job::add_failure(std::string entry, std::string reason)
{
    std::lock_guard lock(mutex_);
    if (entry.size() > 240)
        entry = shortened_path(entry);
    failures_.push_back({std::move(entry), std::move(reason)});
}

JobRunner::JobRunner(std::shared_ptr<Job> job)
    : job_(std::move(job))
    , thread_([job = job_] { job->run(); })
{
}

JobRunner::~JobRunner()
{
    if (!job_->finished())
        job_->cancel();
    wait();
}

void JobRunner::wait()
{
    if (thread_.joinable())
        thread_.join();
}

std::string shortened_path(std::string_view path, std::size_t limit)
{
    if (path.size() <= limit)
        return std::string(path);
    constexpr std::string_view gap = "/\u2026/";
    const std::size_t head_room = limit / 3;
    const std::size_t tail_room = limit - head_room;
    // The head ends, and the tail begins, at a slash where one is near enough; else
    // at a byte that starts a character, so no UTF-8 sequence is cut.
    std::size_t head = path.rfind('/', head_room);
    if (head == std::string_view::npos || head == 0)
        head = head_room;
    std::size_t tail = path.find('/', path.size() - tail_room);
    if (tail == std::string_view::npos)
        tail = path.size() - tail_room;
    else
        ++tail;
    while (head > 0 && (static_cast<unsigned char>(path[head]) & 0xC0) == 0x80)
        --head;
    while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80)
        ++tail;
    return std::string(path.substr(0, head)) + std::string(gap) + std::string(path.substr(tail));
}

} // namespace qvl::jobs
