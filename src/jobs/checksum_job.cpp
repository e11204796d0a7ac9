/*
 * Computes checksums for files and folders, and checks files against an existing checksum file.
 * ChecksumJob collects its files in sorted folder order, hashes them with up to two workers into
 * one slot per file, then publishes the results in that order under entries_mutex_. VerifyJob
 * first parses the whole checksum file into a list of checks, then hashes them one after another
 * and adds each result under mutex_. Its entries, summary and report can therefore be read while
 * it runs, whereas ChecksumJob's entries appear only at the end.
 */
#include "jobs/checksum_job.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "jobs/checksum_format.h"
#include "jobs/entry_names.h"
#include "core/platform/platform.h"

namespace qvl::jobs {
namespace {

// Bounds the memory read_whole_file can take, as the text is held in one string.
constexpr std::size_t max_checksum_file = 256 * 1024 * 1024;

// Gives the name a source gets in the output. With base /a/b/ the path /a/b/c becomes c, but /a/bc
// stays whole, because a slash must follow the base. A path outside the base, or equal to it, is
// returned unchanged.
std::string relative_name(std::string base, const std::string& path)
{
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty() || base == ".")
        return path;
    if (base == "/")
        return path.size() > 1 && path.front() == '/' ? path.substr(1) : path;
    if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/')
        return path.substr(base.size() + 1);
    return path;
}

// On failure the result is empty and `error` holds the reason.
std::optional<std::string> read_whole_file(const std::string& path, std::string& error)
{
    platform::UniqueFd fd;
    platform::FileStatus st;
    if (const auto open_error = platform::open_for_reading(path, false, fd, st)) {
        error = errno_text(open_error.value());
        return std::nullopt;
    }
    if (st.type != platform::FileType::regular || st.size > max_checksum_file) {
        error = "Not a checksum file";
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        std::size_t n = 0;
        if (const auto read_error = platform::read_some(fd.get(), buffer, sizeof buffer, n)) {
            error = errno_text(read_error.value());
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, n);
        // The size was checked at opening, but the file may grow while it is read, so the limit is
        // applied to the text as well.
        if (text.size() > max_checksum_file) {
            error = "Not a checksum file";
            return std::nullopt;
        }
    }
    return text;
}

// Guesses the algorithm from the number of hex digits, two per byte: 64 digits are 32 bytes, which
// is SHA-256. VerifyJob uses it only when neither the line, the caller nor the file name tells.
std::optional<HashAlgorithm> algorithm_for_length(std::size_t length)
{
    switch (length) {
    case 32: return HashAlgorithm::md5;
    case 40: return HashAlgorithm::sha1;
    case 64: return HashAlgorithm::sha256;
    case 128: return HashAlgorithm::sha512;
    default: return std::nullopt;
    }
}

// Keeps a report entry on one line: a name with a newline is shown escaped, with the same leading
// backslash as in a checksum line.
std::string shown_name(std::string_view name)
{
    bool escaped = false;
    std::string text = escape_checksum_name(name, escaped);
    return escaped ? "\\" + text : text;
}

} // namespace

ChecksumJob::ChecksumJob(ChecksumOptions options)
    : options_(std::move(options))
{
}

std::vector<ChecksumEntry> ChecksumJob::entries() const
{
    std::lock_guard lock(entries_mutex_);
    return entries_;
}

std::string ChecksumJob::output_text() const
{
    std::lock_guard lock(entries_mutex_);
    std::string text;
    for (const auto& entry : entries_)
        text += format_checksum_line(entry.hex, entry.name);
    return text;
}

// Appends the regular files under `path` to `files` and adds them to the totals. A file given
// directly is stored with no_folder and its full path; one found in a folder has just its entry
// name and the folder's index in `folders`. What cannot be read or is not a regular file is
// reported, and the walk goes on.
void ChecksumJob::collect(const std::string& path, const std::string& name, std::vector<Pending>& files,
                          std::vector<std::string>& folders)
{
    if (cancel_requested())
        return;
    platform::FileStatus st;
    if (const auto error = platform::status(path, st)) {
        add_failure(path, errno_text(error.value()));
        return;
    }
    if (st.type == platform::FileType::regular) {
        files.push_back({no_folder, path, name, st.size});
        add_totals(1, st.size);
        return;
    }
    if (st.type != platform::FileType::directory) {
        add_failure(path, "Not a regular file");
        return;
    }
    // Links are followed, as the copy does; the chain of folders above catches a loop.
    std::vector<platform::FileStatus> ancestors;
    // A lambda cannot name itself, so it receives itself as `self` to recurse.
    auto walk = [&](auto& self, const std::string& folder, const std::string& shown,
                    const platform::FileStatus& folder_st) -> void {
        // Only the folders on the current path are compared. A folder reached twice through
        // different links is therefore listed twice, while a link back to a parent stops here
        // instead of recursing forever.
        for (const auto& a : ancestors)
            if (a.same_entry(folder_st)) {
                add_failure(folder, "File system loop: the link leads back to a folder that contains it");
                return;
            }
        struct Entry {
            std::string name;
            platform::FileStatus st;
            std::error_code error;
        };
        std::vector<Entry> entries;
        {
            // Status calls relative to the open folder: no path walk per file.
            platform::UniqueFd fd;
            // The descriptor is closed at the end of this block, before any subfolder is entered,
            // so deep trees do not hold one open per level.
            if (const auto error = platform::open_directory(folder, false, fd)) {
                add_failure(folder, errno_text(error.value()));
                return;
            }
            platform::DirReader reader(fd.get());
            std::string_view entry_name;
            std::optional<platform::FileType> type;
            while (reader.next(entry_name, type)) {
                Entry entry{std::string(entry_name), {}, {}};
                entry.error = platform::entry_status(fd.get(), entry_name.data(), true, entry.st);
                entries.push_back(std::move(entry));
            }
            // A listing that breaks off drops the whole folder: the entries read so far are not
            // used.
            if (reader.error()) {
                add_failure(folder, errno_text(reader.error().value()));
                return;
            }
        }
        // Folders return their entries in no fixed order; sorting by name makes the output the
        // same on each run over the same files.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // The index is taken before the push and stays valid, because `folders` only grows.
        const std::size_t index = folders.size();
        folders.push_back(folder);
        ancestors.push_back(folder_st);
        for (const auto& entry : entries) {
            if (cancel_requested())
                break;
            const std::string child = join_path(folder, entry.name);
            if (entry.error)
                add_failure(child, errno_text(entry.error.value()));
            else if (entry.st.type == platform::FileType::regular) {
                files.push_back({index, entry.name, join_path(shown, entry.name), entry.st.size});
                add_totals(1, entry.st.size);
            } else if (entry.st.type == platform::FileType::directory)
                self(self, child, join_path(shown, entry.name), entry.st);
            else
                add_failure(child, "Not a regular file");
        }
        // Must match the push above on the cancel path too, which is why the loop breaks instead
        // of returning.
        ancestors.pop_back();
    };
    walk(walk, path, name, st);
}

void ChecksumJob::execute()
{
    std::vector<Pending> files;
    std::vector<std::string> folders;
    for (const auto& source : options_.sources)
        collect(source, relative_name(options_.base_folder, source), files, folders);
    set_totals_known();

    // Many small files cost more in system calls than in hashing, so two workers take
    // files in turns; each result lands in its file's slot, and the lines keep the order.
    struct Slot {
        std::string hex;
        std::string error;
        bool done = false;
    };
    // Sized once, before the workers start. Each index is handed to a single worker, so the slots
    // need no lock.
    std::vector<Slot> slots(files.size());
    std::atomic<std::size_t> next{0};
    constexpr std::size_t batch = 8; // neighbours share a folder descriptor

    // Run by both workers. The hasher and the open folder belong to each run; `files` and
    // `folders` are only read, and `next` shares out the work.
    auto work = [&] {
        Hasher hasher(options_.algorithm);
        platform::UniqueFd folder_fd;
        std::size_t open_folder = no_folder;
        std::error_code folder_error;
        for (;;) {
            // Claims the next 8 files: the first call gets 0 to 7, the second 8 to 15, whichever
            // worker makes it. Relaxed order is enough, as only the count itself has to be atomic.
            const std::size_t first = next.fetch_add(batch, std::memory_order_relaxed);
            if (first >= files.size())
                return;
            for (std::size_t i = first; i < std::min(first + batch, files.size()); ++i) {
                if (cancel_requested())
                    return;
                const Pending& file = files[i];
                Slot& slot = slots[i];
                const std::string path = file.folder == no_folder ? file.file : join_path(folders[file.folder], file.file);
                set_current_file(path);
                // Opens a folder only when it differs from the last one. The error is kept along
                // with the index, so each file of an unreadable folder gets it without another
                // open.
                if (file.folder != no_folder && file.folder != open_folder) {
                    folder_error = platform::open_directory(folders[file.folder], false, folder_fd);
                    open_folder = file.folder;
                }
                if (file.folder != no_folder && folder_error) {
                    slot.error = errno_text(folder_error.value());
                    slot.done = true;
                    continue;
                }
                const auto progress = [this](std::size_t n) { add_bytes_done(n); };
                auto hex = file.folder == no_folder
                    ? hasher.hash_file(file.file, &cancel_flag(), progress, slot.error, file.size)
                    : hasher.hash_file_at(folder_fd.get(), file.file, &cancel_flag(), progress, slot.error, file.size);
                // A hash ended by Cancel is not a failure: the slot stays undone and is left out
                // of the results.
                if (!hex && cancel_requested())
                    return;
                if (hex) {
                    slot.hex = std::move(*hex);
                    add_files_done(1);
                }
                slot.done = true;
            }
        }
    };
    std::string helper_error;
    {
        std::jthread helper;
        // The helper starts from 32 files on, four batches, and only with more than one hardware
        // thread; otherwise this thread does all the work.
        if (files.size() >= 4 * batch && std::thread::hardware_concurrency() > 1)
            helper = std::jthread([&] {
                // An exception must not leave the helper thread; it ends the job instead.
                try {
                    work();
                } catch (const std::exception& error) {
                    // Written in the helper and read only after the join, so it needs no lock.
                    // cancel() makes the worker on this thread stop as well.
                    helper_error = error.what();
                    cancel();
                }
            });
        work();
    } // the helper is joined here
    if (!helper_error.empty())
        add_failure({}, "Unexpected error: " + helper_error);

    // Slots are read in the order of `files`, whichever worker filled them. After a cancel the
    // finished files are still published.
    std::lock_guard lock(entries_mutex_);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Slot& slot = slots[i];
        if (!slot.done)
            continue;
        if (!slot.error.empty())
            add_failure(files[i].folder == no_folder ? files[i].file : join_path(folders[files[i].folder], files[i].file),
                        slot.error);
        else
            entries_.push_back({files[i].name, slot.hex});
    }
}

VerifyJob::VerifyJob(std::string checksum_file, std::optional<HashAlgorithm> algorithm)
    : checksum_file_(std::move(checksum_file))
    , algorithm_(algorithm)
{
}

// Returns a copy, so the caller can go through it while the job adds more.
std::vector<VerifyEntry> VerifyJob::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

VerifySummary VerifyJob::summary() const
{
    std::lock_guard lock(mutex_);
    VerifySummary summary;
    summary.improper_lines = improper_lines_;
    for (const auto& entry : entries_) {
        switch (entry.status) {
        case VerifyStatus::ok: ++summary.ok; break;
        case VerifyStatus::failed: ++summary.failed; break;
        case VerifyStatus::missing: ++summary.missing; break;
        case VerifyStatus::unreadable: ++summary.unreadable; break;
        }
    }
    return summary;
}

// The last two parts appear only when they are not zero. With 3 OK, 1 failed and 1 bad line the
// text is "3 OK, 1 FAILED, 0 missing; 1 line is improperly formatted".
std::string VerifyJob::summary_text(const VerifySummary& s)
{
    std::string text = std::to_string(s.ok) + " OK, " + std::to_string(s.failed) + " FAILED, "
        + std::to_string(s.missing) + " missing";
    if (s.unreadable > 0)
        text += ", " + std::to_string(s.unreadable) + " unreadable";
    if (s.improper_lines > 0)
        text += "; " + std::to_string(s.improper_lines)
            + (s.improper_lines == 1 ? " line is improperly formatted" : " lines are improperly formatted");
    return text;
}

std::string VerifyJob::report_text() const
{
    std::string text;
    // entries() and summary() each take the lock for themselves, so it must not be held here.
    for (const auto& entry : entries()) {
        text += shown_name(entry.name);
        switch (entry.status) {
        case VerifyStatus::ok: text += ": OK\n"; break;
        case VerifyStatus::failed: text += ": FAILED\n"; break;
        case VerifyStatus::missing: text += ": missing\n"; break;
        case VerifyStatus::unreadable: text += ": FAILED open or read (" + entry.detail + ")\n"; break;
        }
    }
    text += summary_text(summary());
    text += '\n';
    return text;
}

void VerifyJob::execute()
{
    std::string error;
    const auto content = read_whole_file(checksum_file_, error);
    if (!content) {
        add_failure(checksum_file_, error);
        return;
    }
    const auto slash = checksum_file_.rfind('/');
    // Keeps the slash, so that a relative name can simply be appended: /d/sums gives /d/. Without
    // a slash the folder is empty and names count from the working directory.
    const std::string folder = slash == std::string::npos ? std::string() : checksum_file_.substr(0, slash + 1);
    const auto named_algorithm = algorithm_ ? algorithm_ : algorithm_for_file_name(checksum_file_);

    struct Check {
        ParsedChecksumLine line;
        HashAlgorithm algorithm;
        std::string path;
        std::optional<std::uint64_t> size; // unknown when not a regular file: checked again
    };
    std::vector<Check> checks;
    std::size_t improper = 0;
    std::size_t start = 0;
    while (start < content->size()) {
        auto end = content->find('\n', start);
        // A last line without a line break is still read; `start` then lies beyond the end and the
        // loop stops.
        if (end == std::string::npos)
            end = content->size();
        const std::string_view line = std::string_view(*content).substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#' || line == "\r")
            continue;
        auto parsed = parse_checksum_line(line);
        std::optional<HashAlgorithm> algorithm;
        if (parsed)
            algorithm = parsed->algorithm ? parsed->algorithm
                                          : (named_algorithm ? named_algorithm : algorithm_for_length(parsed->hex.size()));
        // The algorithm comes from the line's tag, else from the caller or the file name, else
        // from the digest's length. Whichever it is, the length must fit: 40 digits under SHA-256
        // make the line improper instead of a failed check.
        if (!parsed || !algorithm || parsed->hex.size() != hash_info(*algorithm).hex_length) {
            ++improper;
            continue;
        }
        // front() needs a name that is not empty, which parse_checksum_line ensures.
        std::string path = parsed->name.front() == '/' ? parsed->name : folder + parsed->name;
        platform::FileStatus st;
        std::optional<std::uint64_t> size;
        // A missing or special file adds nothing to the totals but stays in the list, so that it
        // gets a result of its own.
        if (!platform::status(path, st) && st.type == platform::FileType::regular) {
            size = st.size;
            add_totals(1, *size);
        }
        checks.push_back({std::move(*parsed), *algorithm, std::move(path), size});
    }
    {
        // Published before the hashing, so a summary taken during the run already has the bad
        // lines.
        std::lock_guard lock(mutex_);
        improper_lines_ = improper;
    }
    set_totals_known();

    // One hasher per algorithm, made at first use and then reused, as the lines of one file may
    // name different algorithms.
    std::map<HashAlgorithm, std::unique_ptr<Hasher>> hashers;
    for (const auto& check : checks) {
        if (cancel_requested())
            return;
        set_current_file(check.path);
        auto& hasher = hashers[check.algorithm];
        if (!hasher)
            hasher = std::make_unique<Hasher>(check.algorithm);
        const auto hex = hasher->hash_file(check.path, &cancel_flag(), [this](std::size_t n) { add_bytes_done(n); },
                                           error, check.size);
        if (!hex && cancel_requested())
            return;
        VerifyEntry entry{check.line.name, VerifyStatus::ok, {}};
        if (!hex) {
            platform::FileStatus st;
            // Asks again after the failed hash to tell the two cases apart: only "no such file"
            // counts as missing, while a file that exists but cannot be read is unreadable.
            const bool missing = platform::status(check.path, st) == std::errc::no_such_file_or_directory;
            entry.status = missing ? VerifyStatus::missing : VerifyStatus::unreadable;
            entry.detail = error;
        } else if (*hex != check.line.hex) {
            entry.status = VerifyStatus::failed;
        }
        add_files_done(1);
        // Held only for the append, never while hashing, so readers do not wait for a large file.
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
}

} // namespace qvl::jobs
