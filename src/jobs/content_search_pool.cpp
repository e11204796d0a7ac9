#include "jobs/content_search_pool.h"

#include <algorithm>
#include <exception>

#include "core/platform/platform.h"
#include "jobs/content_matcher.h"
#include "jobs/entry_names.h"

namespace qvl::jobs {
namespace {

// Small batches keep every thread busy on a narrow tree and results streaming.
constexpr std::size_t batch_size = 32;

} // namespace

ContentSearchPool::ContentSearchPool(std::shared_ptr<const ContentPattern> pattern, const SearchOptions& options,
                                     const std::atomic<bool>& cancel, ContentSearchSink sink, unsigned threads)
    : pattern_(std::move(pattern))
    , search_binary_(options.search_binary)
    , follow_links_(options.follow_links)
    , block_size_(options.content_block_size)
    , cancel_(cancel)
    , sink_(std::move(sink))
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    queue_limit_ = 4 * threads;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

ContentSearchPool::~ContentSearchPool()
{
    finish();
}

void ContentSearchPool::add(SearchResult candidate)
{
    collecting_.push_back(std::move(candidate));
    if (collecting_.size() >= batch_size)
        flush();
}

void ContentSearchPool::flush()
{
    if (collecting_.empty())
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < queue_limit_; });
    queue_.push_back(std::exchange(collecting_, {}));
    changed_.notify_all();
}

void ContentSearchPool::finish()
{
    if (threads_.empty())
        return;
    flush();
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
    threads_.clear();
}

void ContentSearchPool::work()
{
    // An exception must not end the process from a thread of its own: the file that
    // caused it is reported, and the thread goes on with the next batch.
    std::unique_ptr<ContentMatcher> matcher;
    try {
        matcher = std::make_unique<ContentMatcher>(pattern_, search_binary_, block_size_);
    } catch (const std::exception& failure) {
        sink_.failed("", failure.what());
    }
    Batch matches;
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
            if (queue_.empty())
                return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        if (!matcher || cancel_.load(std::memory_order_relaxed))
            continue; // drained without work, so that the walk never waits on a full queue
        try {
            search_batch(*matcher, batch, matches);
        } catch (const std::exception& failure) {
            sink_.failed(batch.empty() ? std::string() : join_path(batch.front().folder, batch.front().name),
                         failure.what());
        }
        if (!matches.empty())
            sink_.matched(matches);
        matches.clear();
    }
}

void ContentSearchPool::search_batch(ContentMatcher& matcher, Batch& batch, Batch& matches)
{
    for (auto& candidate : batch) {
        if (cancel_.load(std::memory_order_relaxed))
            return;
        const std::string path = join_path(candidate.folder, candidate.name);
        platform::UniqueFd file;
        platform::FileStatus st;
        if (const auto error = platform::open_for_reading(path, !follow_links_, file, st)) {
            sink_.failed(path, errno_text(error.value()));
            continue;
        }
        if (st.type != platform::FileType::regular)
            continue;
        std::uint64_t read = 0;
        const auto found = matcher.search(file.get(), cancel_, read);
        sink_.read(read);
        if (found == ContentMatcher::Result::read_error)
            sink_.failed(path, errno_text(matcher.read_error().value()));
        else if (found == ContentMatcher::Result::match_error)
            sink_.failed(path, matcher.match_error_text());
        if (found != ContentMatcher::Result::found)
            continue;
        candidate.details_known = true;
        candidate.size = st.size;
        candidate.modified_ns = st.modified_ns();
        matches.push_back(std::move(candidate));
    }
}

} // namespace qvl::jobs
