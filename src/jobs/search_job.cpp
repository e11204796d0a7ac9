/*
 * Walks a folder tree from a start folder, matches the name of each entry it examines and queues
 * the matches in batches for a consumer to take. Folders still to be read wait on an explicit
 * stack, each with the chain of its ancestors when links are followed. Without a text to look for,
 * matches go straight to the result queue; with one, regular files go to a content pool whose
 * callbacks feed the same queue. An invalid expression ends the job before the walk, while a
 * folder that cannot be read is recorded as a failure and the walk goes on.
 */
#include "jobs/search_job.h"

#include <memory>
#include <optional>

#include "jobs/content_search_pool.h"
#include "jobs/entry_names.h"
#include "jobs/name_matcher.h"
#include "core/platform/platform.h"

namespace qvl::jobs {
namespace {

// The folders from the start down to the current one, to recognise a link that leads
// back into its own ancestry when links are followed.
struct Ancestor {
    // Device and inode together identify a folder whatever path led to it.
    std::uint64_t device;
    std::uint64_t inode;
    // Shared, so that all subfolders of one folder point to the same chain instead of copying it.
    std::shared_ptr<const Ancestor> parent;
};

// `ancestors` is null for the start folder, and for every folder when links are not followed.
struct PendingFolder {
    std::string path;
    std::shared_ptr<const Ancestor> ancestors;
};

} // namespace

bool load_details(SearchResult& result)
{
    // When the link is followed, its target is asked first and the link itself only if that fails,
    // so a dangling link still gets a size and a time. If no status can be had, `result` stays
    // unchanged and the function returns false.
    const std::string path = join_path(result.folder, result.name);
    platform::FileStatus st;
    if ((result.follow_link ? platform::status(path, st) : platform::link_status(path, st))
        && platform::link_status(path, st))
        return false;
    result.details_known = true;
    result.size = result.is_dir ? 0 : st.size;
    result.modified_ns = st.modified_ns();
    return true;
}

void SearchResultQueue::push(std::vector<SearchResult>& batch)
{
    // Swapping into an empty queue avoids moving each result. Either way `batch` comes back empty
    // and the caller can fill it again.
    std::lock_guard lock(mutex_);
    if (results_.empty())
        results_.swap(batch);
    else
        results_.insert(results_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
}

std::vector<SearchResult> SearchResultQueue::take()
{
    // The queue is left empty, so each result is handed out once.
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
}

SearchJob::SearchJob(SearchOptions options)
    : options_(std::move(options))
{
}

void SearchJob::execute()
{
    const bool follow = options_.follow_links;
    const NameMatcher names(options_.name_patterns, options_.case_sensitive, options_.regex);
    if (!names.error().empty()) {
        add_failure(options_.name_patterns, "Invalid regular expression: " + names.error());
        return;
    }
    // Whether the pool exists decides below where a match goes.
    std::optional<ContentSearchPool> content;
    if (!options_.contained_text.empty()) {
        auto compiled = ContentPattern::compile({options_.contained_text, options_.regex, options_.case_sensitive});
        if (!compiled.pattern) {
            add_failure(options_.contained_text, "Invalid regular expression: " + compiled.error);
            return;
        }
        content.emplace(std::move(compiled.pattern), options_, cancel_flag(),
                        ContentSearchSink{[this](std::vector<SearchResult>& matches) {
                                              // Counted before the push, which empties `matches`.
                                              found_.fetch_add(matches.size(), std::memory_order_relaxed);
                                              results_.push(matches);
                                          },
                                          [this](std::string entry, std::string reason) {
                                              add_failure(std::move(entry), std::move(reason));
                                          },
                                          [this](std::uint64_t bytes) { add_bytes_done(bytes); }});
    }

    std::vector<PendingFolder> pending{{options_.start_folder.empty() ? "." : options_.start_folder, nullptr}};
    std::vector<std::string> subfolders;
    std::vector<SearchResult> batch;
    bool at_start = true;

    // Cancel is looked at between folders; the entries of the folder being read are gone through
    // to its end.
    while (!pending.empty() && !cancel_requested()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        set_current_file(folder.path);

        // The start folder may itself be a link; below it, links are only entered when
        // following them, so opening without following guards against a folder swapped
        // for a link.
        const bool no_follow = !follow && !at_start;
        at_start = false;
        platform::UniqueFd fd;
        if (const auto error = platform::open_directory(folder.path, no_follow, fd)) {
            add_failure(folder.path, errno_text(error.value()));
            continue;
        }
        // Stays null when links are not followed, as the loop check is not needed then.
        std::shared_ptr<const Ancestor> self;
        if (follow) {
            platform::FileStatus st;
            // Asks the open descriptor and not the path, so the identity is that of the folder
            // about to be read.
            if (const auto error = platform::file_status(fd.get(), st)) {
                add_failure(folder.path, errno_text(error.value()));
                continue;
            }
            bool loop = false;
            // Only the folder's own ancestors are compared. A folder reached through two links in
            // different places is searched twice; a link back to a parent is stopped.
            for (const Ancestor* a = folder.ancestors.get(); a && !loop; a = a->parent.get())
                loop = a->device == st.device && a->inode == st.inode;
            if (loop) {
                add_failure(folder.path, "File system loop: the link leads back to a folder that contains it");
                continue;
            }
            self = std::make_shared<const Ancestor>(Ancestor{st.device, st.inode, folder.ancestors});
        }
        const int dir_fd = fd.get();
        platform::DirReader reader(dir_fd);
        folders_.fetch_add(1, std::memory_order_relaxed);

        // The path is not empty, since an empty start became "."; a path ending in a slash gets no
        // second one, so "/" leads to "/etc".
        std::string prefix = folder.path;
        if (prefix.back() != '/')
            prefix += '/';
        subfolders.clear();
        std::uint64_t examined = 0;
        std::string_view name_view;
        std::optional<platform::FileType> type;
        platform::FileStatus st;

        while (reader.next(name_view, type)) {
            // Used as a C string from here on, so the name has to end in a zero byte.
            const char* name = name_view.data();
            // Skipped before the count and the subfolder list, so a hidden folder's contents are
            // left out as well.
            if (!options_.include_hidden && name[0] == '.')
                continue;
            ++examined;

            // The type the directory reports saves a status call; only an unknown type
            // or a link to follow needs one.
            bool have_stat = false;
            // If this fails the type stays unknown: the entry is not entered as a folder, but its
            // name is still compared.
            if (!type && !platform::entry_status(dir_fd, name, false, st)) {
                type = st.type;
                have_stat = true;
            }
            const bool is_link = type == platform::FileType::symlink;
            if (is_link && follow) {
                // Any status held so far describes the link, not its target. When the target
                // cannot be reached, the entry stays a link and its details stay unknown.
                have_stat = false;
                if (!platform::entry_status(dir_fd, name, true, st)) {
                    type = st.type;
                    have_stat = true;
                }
            }
            const bool is_dir = type == platform::FileType::directory;
            // Comes before the name test, because a folder whose own name does not match can still
            // hold matches.
            if (is_dir)
                subfolders.push_back(prefix + name);
            if (!names.matches(name_view))
                continue;

            SearchResult result{folder.path, std::string(name_view), is_dir, is_link, false, follow, 0, 0};
            if (content) {
                // Only regular files have contents; the pool opens, reads and reports them.
                if (type == platform::FileType::regular)
                    content->add(std::move(result));
                // In a content search, folders and other entries that are not regular files are
                // dropped even when their name matches.
                continue;
            }
            // Details are filled only if a status call was made anyway; otherwise details_known
            // stays false, and load_details can fetch them.
            if (have_stat) {
                result.details_known = true;
                if (!result.is_dir)
                    result.size = st.size;
                result.modified_ns = st.modified_ns();
            }
            batch.push_back(std::move(result));
            found_.fetch_add(1, std::memory_order_relaxed);
            if (batch.size() >= 512)
                results_.push(batch);
        }
        // An error partway through keeps the entries read so far, and their subfolders are still
        // visited.
        if (reader.error())
            add_failure(folder.path, errno_text(reader.error().value()));
        add_files_done(examined);
        // Hands over the rest at the end of each folder, so matches do not wait for a batch of 512
        // to fill up.
        if (!batch.empty())
            results_.push(batch);
        if (content)
            content->flush();
        // Reversed, so that the folders are visited in the order they were read.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            pending.push_back({std::move(*it), self});
    }
    if (content)
        content->finish(); // every file handed over is searched before the job ends
}

} // namespace qvl::jobs
