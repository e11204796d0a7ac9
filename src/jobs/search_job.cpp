#include "jobs/search_job.h"

#include <cerrno>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include "jobs/content_search_pool.h"
#include "jobs/dir_reader.h"
#include "jobs/file_ops.h"
#include "jobs/name_matcher.h"
#include "core/unique_fd.h"

namespace qvl::jobs {
namespace {

// The folders from the start down to the current one, to recognise a link that leads
// back into its own ancestry when links are followed.
struct Ancestor {
    dev_t dev;
    ino_t ino;
    std::shared_ptr<const Ancestor> parent;
};

struct PendingFolder {
    std::string path;
    std::shared_ptr<const Ancestor> ancestors;
};

unsigned char type_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    return DT_UNKNOWN;
}

} // namespace

bool load_details(SearchResult& result)
{
    const std::string path = join_path(result.folder, result.name);
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, result.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0
        && ::lstat(path.c_str(), &st) != 0)
        return false;
    result.details_known = true;
    result.size = result.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    result.modified_ns = modified_ns(st);
    return true;
}

void SearchResultQueue::push(std::vector<SearchResult>& batch)
{
    std::lock_guard lock(mutex_);
    if (results_.empty())
        results_.swap(batch);
    else
        results_.insert(results_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
}

std::vector<SearchResult> SearchResultQueue::take()
{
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
    const NameMatcher names(options_.name_patterns, options_.case_sensitive);
    std::optional<ContentSearchPool> content;
    if (!options_.contained_text.empty()) {
        auto compiled = ContentPattern::compile({options_.contained_text, options_.regex, options_.case_sensitive});
        if (!compiled.pattern) {
            add_failure(options_.contained_text, "Invalid regular expression: " + compiled.error);
            return;
        }
        content.emplace(std::move(compiled.pattern), options_, cancel_flag(),
                        ContentSearchSink{[this](std::vector<SearchResult>& matches) {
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

    while (!pending.empty() && !cancel_requested()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        set_current_file(folder.path);

        // The start folder may itself be a link; below it, links are only entered when
        // following them, so O_NOFOLLOW guards against a folder swapped for a link.
        const int nofollow = (follow || at_start) ? 0 : O_NOFOLLOW;
        at_start = false;
        platform::UniqueFd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
        if (!fd) {
            add_failure(folder.path, errno_text(errno));
            continue;
        }
        std::shared_ptr<const Ancestor> self;
        if (follow) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) {
                add_failure(folder.path, errno_text(errno));
                continue;
            }
            bool loop = false;
            for (const Ancestor* a = folder.ancestors.get(); a && !loop; a = a->parent.get())
                loop = a->dev == st.st_dev && a->ino == st.st_ino;
            if (loop) {
                add_failure(folder.path, "File system loop: the link leads back to a folder that contains it");
                continue;
            }
            self = std::make_shared<const Ancestor>(Ancestor{st.st_dev, st.st_ino, folder.ancestors});
        }
        const int dir_fd = fd.get();
        DirReader reader(dir_fd);
        folders_.fetch_add(1, std::memory_order_relaxed);

        std::string prefix = folder.path;
        if (prefix.back() != '/')
            prefix += '/';
        subfolders.clear();
        std::uint64_t examined = 0;
        std::string_view name_view;
        unsigned char type = DT_UNKNOWN;

        while (reader.next(name_view, type)) {
            const char* name = name_view.data();
            if (!options_.include_hidden && name[0] == '.')
                continue;
            ++examined;

            bool is_link = type == DT_LNK;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = type_of(st.st_mode);
                is_link = type == DT_LNK;
                have_stat = true;
            }
            if (type == DT_LNK && follow) {
                have_stat = false;
                if (::fstatat(dir_fd, name, &st, 0) == 0) {
                    type = type_of(st.st_mode);
                    have_stat = true;
                }
            }
            if (type == DT_DIR)
                subfolders.push_back(prefix + name);
            if (!names.matches(name_view))
                continue;

            SearchResult result{folder.path, std::string(name_view), type == DT_DIR, is_link, false, follow, 0, 0};
            if (content) {
                // Only regular files have contents; the pool opens, reads and reports them.
                if (type == DT_REG)
                    content->add(std::move(result));
                continue;
            }
            if (have_stat) {
                result.details_known = true;
                if (!result.is_dir)
                    result.size = static_cast<std::uint64_t>(st.st_size);
                result.modified_ns = modified_ns(st);
            }
            batch.push_back(std::move(result));
            found_.fetch_add(1, std::memory_order_relaxed);
            if (batch.size() >= 512)
                results_.push(batch);
        }
        if (reader.error() != 0)
            add_failure(folder.path, errno_text(reader.error()));
        add_files_done(examined);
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
