#pragma once
// ContentSearchPool: the threads that read and search file contents for a SearchJob while
// its walk goes on. The walk hands over candidate files in small batches through a bounded
// queue (so it never runs far ahead of the reading); each thread has its own matcher.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/content_pattern.h"
#include "jobs/search_job.h"

namespace qvl::jobs {

struct ContentSearchSink {
    std::function<void(std::vector<SearchResult>&)> matched; // takes the records it is given
    std::function<void(std::string entry, std::string reason)> failed;
    std::function<void(std::uint64_t bytes)> read;
};

class ContentSearchPool {
public:
    // `threads` 0 means one per core.
    ContentSearchPool(std::shared_ptr<const ContentPattern> pattern, const SearchOptions& options,
                      const std::atomic<bool>& cancel, ContentSearchSink sink, unsigned threads = 0);
    ~ContentSearchPool(); // finish()
    ContentSearchPool(const ContentSearchPool&) = delete;
    ContentSearchPool& operator=(const ContentSearchPool&) = delete;

    // A regular file (or a link to one) whose name matched; `candidate.folder` and
    // `candidate.name` locate it. Waits while the queue is full.
    void add(SearchResult candidate);
    // Hands over what add() collected so far, so that results keep streaming.
    void flush();
    // Searches everything handed over (or drops it after a cancel) and joins the threads.
    void finish();

private:
    using Batch = std::vector<SearchResult>;
    void work();
    void search_batch(class ContentMatcher& matcher, Batch& batch, Batch& matches);

    std::shared_ptr<const ContentPattern> pattern_;
    bool search_binary_;
    bool follow_links_;
    std::size_t block_size_;
    const std::atomic<bool>& cancel_;
    ContentSearchSink sink_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::size_t queue_limit_;
    bool closed_ = false;
    Batch collecting_;
    std::vector<std::thread> threads_;
};

} // namespace qvl::jobs
