#include "jobs/copy_job.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/platform.h"
#include "core/unique_fd.h"
#include "jobs/dir_reader.h"
#include "jobs/file_ops.h"

namespace qvl::jobs {
namespace {

constexpr mode_t kept_mode_bits = 07777;

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path beyond the system's length limit stays too long however often it is tried.
bool retry_can_help(int error)
{
    return error != ENAMETOOLONG;
}

std::string loop_message()
{
    return "File system loop: a link leads back to a folder that contains it";
}

} // namespace

CopyJob::CopyJob(CopyOptions options, std::shared_ptr<JobQuestions> questions)
    : options_(std::move(options))
    , resolver_(*this, std::move(questions),
                [this](const std::string& entry, const std::string& reason) { add_failure(entry, reason); })
{
}

void CopyJob::execute()
{
    struct stat destination {};
    if (::stat(options_.destination.c_str(), &destination) != 0) {
        add_failure(options_.destination, errno_text(errno));
        return;
    }
    if (!S_ISDIR(destination.st_mode)) {
        add_failure(options_.destination, errno_text(ENOTDIR));
        return;
    }
    // The totals are counted beside the work rather than before it, so the first files
    // are on their way at once; the progress shows "..." until the count is complete.
    // A move waits for the count before a source goes away (finish_count).
    counter_ = std::jthread([this, device = destination.st_dev] {
        try {
            for (const auto& source : options_.sources) {
                struct stat st {};
                // A move within one file system is a rename: one step, whatever the size.
                if (options_.move && ::lstat(source.c_str(), &st) == 0 && st.st_dev == device)
                    add_totals(1, 0);
                else
                    count(source, !options_.move);
            }
            set_totals_known();
        } catch (...) {
            // Without totals the progress shows counts only; the work itself goes on.
        }
    });
    for (const auto& source : options_.sources) {
        if (cancel_requested())
            break;
        transfer_top(source);
    }
    finish_count();
}

void CopyJob::finish_count()
{
    if (counter_.joinable())
        counter_.join();
}

void CopyJob::count(const std::string& path, bool follow)
{
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        add_totals(1, S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0);
        return;
    }
    std::vector<Identity> ancestors; // of its own: the copy runs on another thread meanwhile
    auto walk = [&](auto& self, const std::string& folder, const struct stat& folder_st) -> void {
        const Identity id{folder_st.st_dev, folder_st.st_ino};
        if (cancel_requested() || std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
            return;
        std::vector<std::pair<std::string, struct stat>> subfolders;
        {
            // Status calls relative to the open folder: no path walk per entry.
            platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd)
                return;
            DirReader reader(fd.get());
            std::string_view name;
            unsigned char type;
            while (reader.next(name, type)) {
                struct stat entry {};
                if (::fstatat(fd.get(), name.data(), &entry, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISDIR(entry.st_mode))
                    subfolders.emplace_back(join_path(folder, name), entry);
                else
                    add_totals(1, S_ISREG(entry.st_mode) ? static_cast<std::uint64_t>(entry.st_size) : 0);
            }
        }
        ancestors.push_back(id);
        for (const auto& [subfolder, sub_st] : subfolders)
            self(self, subfolder, sub_st);
        ancestors.pop_back();
    };
    walk(walk, path, st);
}

void CopyJob::transfer_top(const std::string& source)
{
    set_current_file(source);
    std::string name = base_name(source);
    if (!valid_entry_name(name)) {
        add_failure(source, "This entry cannot be copied or moved by its path");
        return;
    }
    struct stat entry {};
    if (::lstat(source.c_str(), &entry) != 0) {
        add_failure(source, errno_text(errno));
        return;
    }
    struct stat st = entry;
    if (!options_.move && S_ISLNK(entry.st_mode) && ::stat(source.c_str(), &st) != 0) {
        // A link whose target is missing has nothing to copy; a link loop is a failure.
        if (errno != ENOENT)
            add_failure(source, errno_text(errno));
        return;
    }
    const std::string& folder = options_.destination;
    platform::FileStatus source_status;
    source_status.device = st.st_dev;
    source_status.inode = st.st_ino;
    if (S_ISDIR(st.st_mode) && platform::lies_within(folder, source_status)) {
        add_failure(source, options_.move ? "Cannot move a folder into itself" : "Cannot copy a folder into itself");
        return;
    }
    struct stat target {};
    if (::lstat(join_path(folder, name).c_str(), &target) == 0 && same_entry(target, entry)) {
        if (options_.move) {
            add_failure(source, "The entry is already in the destination folder");
            return;
        }
        // Copying an entry into its own folder makes a second one beside it.
        name = free_name(folder, name, S_ISDIR(st.st_mode));
    }
    if (options_.move)
        move_entry(source, entry, folder, name);
    else
        copy_entry(source, st, folder, name);
}

CopyJob::Outcome CopyJob::copy_entry(const std::string& source, const struct stat& st, const std::string& folder,
                                     const std::string& name)
{
    if (S_ISREG(st.st_mode))
        return copy_file(source, folder, name);
    if (S_ISDIR(st.st_mode))
        return copy_folder(source, st, folder, name);
    // Pipes, sockets and devices are left out, as the core copy does.
    add_files_done(1);
    return Outcome::skipped;
}

CopyJob::Outcome CopyJob::copy_file(const std::string& source, const std::string& folder, std::string name,
                                    std::optional<bool> decided_replace, bool fresh_folder)
{
    set_current_file(source);
    // In a folder this job has just made nothing can be in the way, except through a
    // race, which the install below still notices: no status call for the target then.
    bool check_target = !fresh_folder;
    for (;;) {
        if (cancel_requested())
            return Outcome::cancelled;
        // The status comes from the open file, so what is copied is what was examined.
        platform::UniqueFd in(::open(source.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (options_.move ? O_NOFOLLOW : 0)));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0) {
            const int error = errno;
            if (on_error(source, errno_text(error), retry_can_help(error)))
                continue;
            return Outcome::failed;
        }
        if (!S_ISREG(st.st_mode)) {
            // Changed since its folder was read: handle it as what it is now.
            in.reset();
            if (options_.move) {
                if (::lstat(source.c_str(), &st) != 0) {
                    add_failure(source, errno_text(errno));
                    return Outcome::failed;
                }
                return copy_node(source, st, folder, name, decided_replace);
            }
            return copy_entry(source, st, folder, name);
        }

        const std::string target = join_path(folder, name);
        bool replace = false;
        if (decided_replace) {
            replace = *decided_replace;
            decided_replace.reset();
        } else if (struct stat existing {}; check_target && ::lstat(target.c_str(), &existing) == 0) {
            const auto resolution = resolve_conflict(source, st, folder, name, existing);
            if (resolution == Resolution::rename)
                continue;
            if (resolution == Resolution::cancel)
                return Outcome::cancelled;
            if (resolution == Resolution::skip) {
                add_files_done(1);
                add_bytes_done(static_cast<std::uint64_t>(st.st_size));
                return Outcome::skipped;
            }
            replace = true;
        }

        std::error_code error;
        PendingFile out = PendingFile::create(folder, error);
        if (!out) {
            if (on_error(source, "Cannot create a file in " + shortened_path(folder) + ": " + error.message(),
                         retry_can_help(error.value())))
                continue;
            return Outcome::failed;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t copied = 0;
        bool cancelled = false;
        error = copy_data(in.get(), out.fd(), size, options_.chunk_size, cancel_flag(),
                          [this](std::uint64_t n) {
                              add_bytes_done(n);
                              if (options_.after_chunk)
                                  options_.after_chunk(n);
                          },
                          copied, cancelled);
        if (cancelled)
            return Outcome::cancelled; // `out` goes away unnamed
        std::string message;
        struct stat out_st {};
        if (error)
            message = error.message();
        else if (options_.move && (::fstat(out.fd(), &out_st) != 0 || static_cast<std::uint64_t>(out_st.st_size) != copied
                                   || (size != 0 && copied != size)))
            // The source goes away after this: its copy must be complete.
            message = "The copy's size differs from the source's; the file may have changed while it was copied";
        else if (::fchmod(out.fd(), st.st_mode & kept_mode_bits) != 0)
            message = errno_text(errno);
        else if (const timespec times[2] = {st.st_atim, st.st_mtim}; ::futimens(out.fd(), times) != 0)
            message = errno_text(errno);
        else if ((error = out.install(target, replace)) && error == std::errc::file_exists && !replace) {
            // Something took the name meanwhile: ask about it like any other conflict.
            remove_bytes_done(copied);
            check_target = true;
            continue;
        } else if (error)
            message = error.message();
        if (!message.empty()) {
            remove_bytes_done(copied);
            if (on_error(source, message))
                continue;
            return Outcome::failed;
        }
        add_files_done(1);
        if (options_.move)
            remove_moved_source(source, false);
        return Outcome::done;
    }
}

CopyJob::Outcome CopyJob::copy_folder(const std::string& source, const struct stat& st, const std::string& folder,
                                      std::string name)
{
    const Identity id{st.st_dev, st.st_ino};
    if (created_.count(id))
        return Outcome::skipped; // this job's own output, reached again through a link
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
        add_failure(source, loop_message());
        return Outcome::failed;
    }
    set_current_file(source);
    std::string target;
    bool created = false;
    for (;;) {
        if (cancel_requested())
            return Outcome::cancelled;
        target = join_path(folder, name);
        if (struct stat existing {}; ::lstat(target.c_str(), &existing) == 0) {
            const struct stat existing_followed = followed_status(target, existing);
            if (S_ISDIR(existing_followed.st_mode)) {
                if (same_entry(existing_followed, st)) {
                    add_failure(source, "The source and the destination are the same folder");
                    return Outcome::failed;
                }
                break; // a folder onto a folder: the two merge
            }
            const auto resolution = resolve_conflict(source, st, folder, name, existing);
            if (resolution == Resolution::rename)
                continue;
            return resolution == Resolution::cancel ? Outcome::cancelled : Outcome::skipped;
        }
        // Owner-only while it fills; the source's mode is applied at the end.
        if (::mkdir(target.c_str(), 0700) == 0) {
            created = true;
            break;
        }
        if (errno == EEXIST)
            continue;
        const int error = errno;
        if (on_error(source, "Cannot create the folder " + shortened_path(target) + ": " + errno_text(error),
                     retry_can_help(error)))
            continue;
        return Outcome::failed;
    }
    if (struct stat made {}; created && ::stat(target.c_str(), &made) == 0)
        created_.insert({made.st_dev, made.st_ino});

    std::vector<FolderEntry> entries;
    bool complete = true;
    if (const auto error = read_folder_entries(source, entries)) {
        add_failure(source, error.message());
        complete = false;
    }
    ancestors_.push_back(id);
    for (const auto& entry : entries) {
        if (cancel_requested())
            break;
        const std::string child = join_path(source, entry.name);
        struct stat child_st {};
        Outcome outcome;
        if (entry.type == DT_REG) {
            // The folder says it is a regular file: no status call before opening it.
            outcome = copy_file(child, target, entry.name, std::nullopt, created);
        } else if (options_.move) {
            if (::lstat(child.c_str(), &child_st) != 0) {
                add_failure(child, errno_text(errno));
                complete = false;
                continue;
            }
            outcome = copy_node(child, child_st, target, entry.name);
        } else {
            if (::stat(child.c_str(), &child_st) != 0) {
                const int error = errno;
                struct stat link {};
                if (error == ENOENT && ::lstat(child.c_str(), &link) == 0)
                    continue; // a link whose target is missing: nothing to copy
                add_failure(child, errno_text(error));
                complete = false;
                continue;
            }
            outcome = copy_entry(child, child_st, target, entry.name);
        }
        if (outcome != Outcome::done && !(outcome == Outcome::skipped && !options_.move))
            complete = false;
        if (outcome == Outcome::cancelled)
            break;
    }
    ancestors_.pop_back();

    if (created) {
        // After the content, since adding entries changes the folder's times.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::chmod(target.c_str(), st.st_mode & kept_mode_bits) != 0
            || ::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
            add_failure(target, "Cannot set the folder's permissions or times: " + errno_text(errno));
    }
    if (cancel_requested())
        return Outcome::cancelled;
    if (!complete)
        return Outcome::failed;
    if (options_.move)
        remove_moved_source(source, true);
    return Outcome::done;
}

CopyJob::Outcome CopyJob::copy_node(const std::string& source, const struct stat& st, const std::string& folder,
                                    std::string name, std::optional<bool> decided_replace)
{
    if (S_ISREG(st.st_mode))
        return copy_file(source, folder, name, decided_replace);
    if (S_ISDIR(st.st_mode))
        return copy_folder(source, st, folder, name);

    // A link is recreated as a link; a pipe, socket or device as a node of its kind.
    set_current_file(source);
    std::string link_target;
    if (S_ISLNK(st.st_mode)) {
        link_target.resize(static_cast<std::size_t>(st.st_size) + 1);
        const ssize_t n = ::readlink(source.c_str(), link_target.data(), link_target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link_target.size()) {
            add_failure(source, n < 0 ? errno_text(errno) : "The link changed while it was read");
            return Outcome::failed;
        }
        link_target.resize(static_cast<std::size_t>(n));
    }
    const auto make = [&](const std::string& path) {
        return S_ISLNK(st.st_mode) ? ::symlink(link_target.c_str(), path.c_str())
                                   : ::mknod(path.c_str(), st.st_mode, st.st_rdev);
    };
    for (;;) {
        if (cancel_requested())
            return Outcome::cancelled;
        const std::string target = join_path(folder, name);
        bool replace = false;
        if (decided_replace) {
            replace = *decided_replace;
            decided_replace.reset();
        } else if (struct stat existing {}; ::lstat(target.c_str(), &existing) == 0) {
            const auto resolution = resolve_conflict(source, st, folder, name, existing);
            if (resolution == Resolution::rename)
                continue;
            if (resolution == Resolution::cancel)
                return Outcome::cancelled;
            if (resolution == Resolution::skip) {
                add_files_done(1);
                return Outcome::skipped;
            }
            replace = true;
        }
        int result;
        if (!replace) {
            result = make(target); // fails with EEXIST rather than replace
        } else {
            const std::string temp = join_path(folder, ".qvl-" + std::to_string(::getpid()) + "-node.part");
            ::unlink(temp.c_str());
            result = make(temp);
            if (result == 0 && (result = ::rename(temp.c_str(), target.c_str())) != 0) {
                const int error = errno;
                ::unlink(temp.c_str());
                errno = error;
            }
        }
        if (result != 0) {
            if (errno == EEXIST && !replace)
                continue;
            if (on_error(source, errno_text(errno)))
                continue;
            return Outcome::failed;
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
        add_files_done(1);
        remove_moved_source(source, false);
        return Outcome::done;
    }
}

CopyJob::Outcome CopyJob::move_entry(const std::string& source, const struct stat& st, const std::string& folder,
                                     std::string name)
{
    set_current_file(source);
    finish_count(); // a renamed source can no longer be counted
    for (;;) {
        if (cancel_requested())
            return Outcome::cancelled;
        const std::string target = join_path(folder, name);
        const auto error = rename_no_replace(source, target);
        if (!error) {
            add_files_done(1);
            return Outcome::done;
        }
        if (error.value() == EXDEV)
            return copy_node(source, st, folder, name);
        if (error.value() != EEXIST && error.value() != ENOTEMPTY) {
            if (on_error(source, error.message()))
                continue;
            return Outcome::failed;
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) != 0)
            continue; // gone meanwhile: try the rename again
        const struct stat existing_followed = followed_status(target, existing);
        if (S_ISDIR(st.st_mode) && S_ISDIR(existing_followed.st_mode)) {
            if (same_entry(existing_followed, st)) {
                add_failure(source, "The source and the destination are the same folder");
                return Outcome::failed;
            }
            // A folder onto a folder: move the content in, then drop the emptied source.
            std::vector<std::string> names;
            if (const auto list_error = read_folder_names(source, names)) {
                add_failure(source, list_error.message());
                return Outcome::failed;
            }
            bool complete = true;
            for (const auto& child_name : names) {
                if (cancel_requested())
                    return Outcome::cancelled;
                const std::string child = join_path(source, child_name);
                struct stat child_st {};
                if (::lstat(child.c_str(), &child_st) != 0) {
                    add_failure(child, errno_text(errno));
                    complete = false;
                    continue;
                }
                if (move_entry(child, child_st, target, child_name) != Outcome::done)
                    complete = false;
            }
            if (cancel_requested())
                return Outcome::cancelled;
            if (!complete)
                return Outcome::failed;
            remove_moved_source(source, true);
            return Outcome::done;
        }
        switch (resolve_conflict(source, st, folder, name, existing)) {
        case Resolution::rename: continue;
        case Resolution::cancel: return Outcome::cancelled;
        case Resolution::skip: add_files_done(1); return Outcome::skipped;
        case Resolution::replace: break;
        }
        if (::rename(source.c_str(), target.c_str()) == 0) {
            add_files_done(1);
            return Outcome::done;
        }
        if (errno == EXDEV)
            return copy_node(source, st, folder, name, true);
        if (on_error(source, errno_text(errno)))
            continue;
        return Outcome::failed;
    }
}

CopyJob::Resolution CopyJob::resolve_conflict(const std::string& source, const struct stat& source_st,
                                              const std::string& folder, std::string& name,
                                              const struct stat& target_st)
{
    const std::string target = join_path(folder, name);
    const struct stat target_followed = followed_status(target, target_st);
    const bool source_is_dir = S_ISDIR(source_st.st_mode);
    return resolver_.resolve(
        {.source = source,
         .source_is_dir = source_is_dir,
         .target_is_dir = S_ISDIR(target_st.st_mode),
         .question =
             [&] {
                 ConflictQuestion question;
                 question.source = source;
                 question.target = target;
                 question.source_is_dir = source_is_dir;
                 question.target_is_dir = S_ISDIR(target_followed.st_mode);
                 question.source_size = source_is_dir ? 0 : static_cast<std::uint64_t>(source_st.st_size);
                 question.target_size
                     = question.target_is_dir ? 0 : static_cast<std::uint64_t>(target_followed.st_size);
                 question.source_modified_ns = modified_ns(source_st);
                 question.target_modified_ns = modified_ns(target_followed);
                 return question;
             },
         .taken = [&folder](const std::string& candidate) { return name_taken(folder, candidate); },
         .target_older = [&] { return modified_ns(target_followed) < modified_ns(source_st); }},
        name);
}

bool CopyJob::on_error(const std::string& entry, const std::string& message, bool can_retry)
{
    return resolver_.retry_after_error(entry, message, can_retry && !cancel_requested());
}

void CopyJob::remove_moved_source(const std::string& source, bool is_dir)
{
    finish_count();
    if ((is_dir ? ::rmdir(source.c_str()) : ::unlink(source.c_str())) != 0)
        add_failure(source, "Copied, but the source could not be removed: " + errno_text(errno));
}

} // namespace qvl::jobs
