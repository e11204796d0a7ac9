#pragma once
// SearchJob: walks a folder tree for entries whose names match glob patterns and,
// optionally, whose content holds a text or matches a regular expression; the contents
// are searched by a pool of threads while the walk goes on. Results stream into a queue
// that the GUI drains. Names are native bytes and are reported exactly.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job.h"

namespace qvl::jobs {

struct SearchOptions {
    std::string start_folder;
    std::string name_patterns;  // "*.txt;*.md"; empty or "*" matches every name
    std::string contained_text; // bytes; when set, only regular files holding it match
    // name_patterns (unless empty or "*") and contained_text are PCRE2 regular
    // expressions; a name matches where its expression is found anywhere in it.
    bool regex = false;
    bool case_sensitive = false; // for names and contents
    bool search_binary = false; // search files whose first block holds a NUL byte too
    bool include_hidden = false; // names starting with "."
    bool follow_links = false;   // descend into linked folders; loops are detected
    std::size_t content_block_size = 256 * 1024;
};

struct SearchResult {
    std::string folder; // the folder that holds the entry, as walked from the start folder
    std::string name;
    bool is_dir = false;
    bool is_link = false;
    // Size and time cost a status call per result, which would dominate a wide search;
    // the walk fills them only where it has the status anyway. load_details() does the rest.
    bool details_known = false;
    bool follow_link = false; // details of a link are its target's (links were followed)
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the epoch
};

// Reads the result's size and time now; false (details left empty) when it is gone.
bool load_details(SearchResult& result);

// Thread-safe hand-over of results from the worker to the GUI.
class SearchResultQueue {
public:
    void push(std::vector<SearchResult>& batch);
    std::vector<SearchResult> take();

private:
    std::mutex mutex_;
    std::vector<SearchResult> results_;
};

class SearchJob : public Job {
public:
    explicit SearchJob(SearchOptions options);

    const SearchOptions& options() const { return options_; }
    SearchResultQueue& results() { return results_; }
    std::uint64_t found_count() const { return found_.load(std::memory_order_relaxed); }
    std::uint64_t folders_searched() const { return folders_.load(std::memory_order_relaxed); }

protected:
    void execute() override;

private:
    SearchOptions options_;
    SearchResultQueue results_;
    std::atomic<std::uint64_t> found_{0};
    std::atomic<std::uint64_t> folders_{0};
};

} // namespace qvl::jobs
