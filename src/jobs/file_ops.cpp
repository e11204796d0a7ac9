/*
 * Carries out file steps directly on system calls: copying data between descriptors, giving a
 * finished file its name, renaming without replacing, and reading folders in sorted order. A
 * PendingFile starts without a visible name, or under a hidden temporary one, and receives its
 * data through its descriptor. install() then puts it at the target, while discarding it leaves
 * the target alone. Failed system calls become error codes built from errno, which must be read
 * before another call changes it.
 */
#include "jobs/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/sparse_copy.h"

namespace qvl::jobs {
namespace {

constexpr std::size_t fallback_buffer = 1024 * 1024;

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// Calls `add` for each entry of `folder` but "." and "..", in the directory's order.
// Stops at the first error; the entries seen before it have been passed on.
template <typename Add>
std::error_code for_each_folder_entry(const std::string& folder, Add add)
{
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    platform::UniqueDir dir(fd ? ::fdopendir(fd.get()) : nullptr);
    if (!dir)
        return last_error();
    // The directory stream now owns the descriptor; kept in fd as well, it would be closed twice.
    // Where fdopendir failed, fd still closes it.
    fd.release();
    for (;;) {
        // readdir returns null at the end and on an error alike. errno tells which, and is cleared
        // each round because add may have changed it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno != 0 ? last_error() : std::error_code();
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            add(*entry);
    }
}

// Errors after which copy_file_range is given up for plain reads and writes.
bool copy_range_unsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF
        || error == EPERM || error == ETXTBSY;
}

// write may take less than it is offered: if 600 of 1000 bytes are taken, the next round offers
// the remaining 400 from data + 600.
std::error_code write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

bool proc_fd_links_available()
{
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

// The path leads to the open file itself, so linkat with AT_SYMLINK_FOLLOW can name a file that
// has no name yet.
std::string fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Links an unnamed file under a fresh hidden name in `folder`.
std::error_code link_under_temp_name(int fd, const std::string& folder, std::string& temp)
{
    // linkat does not replace, so the drawn name has to be unlinked before it can be linked. If
    // something else takes it in between, EEXIST leads to a new draw, at most 100 times. The 5
    // passed to mkostemps is the length of ".part".
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = join_path(folder, ".qvl-XXXXXX.part");
        // mkstemps only to draw a free random name; the empty file is replaced below.
        platform::UniqueFd probe(::mkostemps(name.data(), 5, O_CLOEXEC));
        if (!probe)
            return last_error();
        probe.reset();
        ::unlink(name.c_str());
        if (::linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp = std::move(name);
            return {};
        }
        if (errno != EEXIST)
            return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

} // namespace

// A cancelled copy returns no error, so a caller has to check `cancelled` as well. `copied` holds
// the bytes written so far, and can end below `size` without an error when the source turns out
// shorter. `chunk` bounds the data moved between two looks at `cancel`.
std::error_code copy_data(int in, int out, std::uint64_t size, std::size_t chunk, const std::atomic<bool>& cancel,
                          const std::function<void(std::uint64_t)>& progress, std::uint64_t& copied,
                          bool& cancelled)
{
    copied = 0;
    cancelled = false;
    if (size > 0 && platform::has_holes(in))
        return platform::copy_keeping_holes(
            in, out, size, chunk,
            [&](std::uint64_t n) {
                if (progress)
                    progress(n);
                return !cancel.load(std::memory_order_relaxed);
            },
            copied, cancelled);
    bool use_copy_range = true;
    std::unique_ptr<char[]> buffer;
    // Files that report no size (procfs and the like) may still have content.
    const bool to_end = size == 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) {
            cancelled = true;
            return {};
        }
        // Stopping at the known size saves the call that would only report the end.
        if (!to_end && copied >= size)
            return {};
        // With size 2500000 and chunk 1048576 the requests are 1048576, 1048576 and 402848 bytes,
        // provided each is met in full.
        const std::size_t want = to_end ? chunk : static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - copied));
        ssize_t n;
        if (use_copy_range) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The method changes only before the first byte is copied; the same error later on
                // is returned as a real failure.
                if (copied == 0 && copy_range_unsupported(errno)) {
                    use_copy_range = false;
                    continue;
                }
                return last_error();
            }
            if (n == 0 && copied == 0) {
                // Some file systems (procfs, sysfs) report no data to copy_file_range.
                use_copy_range = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer = std::make_unique<char[]>(fallback_buffer);
            n = ::read(in, buffer.get(), std::min(want, fallback_buffer));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            if (n > 0)
                if (auto error = write_all(out, buffer.get(), static_cast<std::size_t>(n)))
                    return error;
        }
        // An empty source arrives here by the second method: copy_file_range reports 0, the loop
        // switches to read, and its 0 confirms the end.
        if (n == 0)
            return {};
        copied += static_cast<std::uint64_t>(n);
        if (progress)
            progress(static_cast<std::uint64_t>(n));
    }
}

// An empty temp_path_ marks an unnamed file, and install() and discard() rely on that. Only errors
// that suggest O_TMPFILE is unsupported lead to the named fallback; others, such as a missing
// folder, are returned in `error` with an empty PendingFile.
PendingFile PendingFile::create(const std::string& folder, std::error_code& error)
{
    error.clear();
    PendingFile file;
    file.folder_ = folder;
    if (proc_fd_links_available()) {
        file.fd_.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.fd_)
            return file;
        // Not every file system has unnamed files; a hidden temporary name does as well.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = last_error();
            return {};
        }
    }
    std::string temp = join_path(folder, ".qvl-XXXXXX.part");
    file.fd_.reset(::mkostemps(temp.data(), 5, O_CLOEXEC));
    if (!file.fd_) {
        error = last_error();
        return {};
    }
    file.temp_path_ = std::move(temp);
    return file;
}

// The exchange leaves the other temp_path_ surely empty, which a plain string move does not
// promise; otherwise its destructor could unlink the file this object now owns.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_))
    , folder_(std::move(other.folder_))
    , temp_path_(std::exchange(other.temp_path_, {}))
{
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        folder_ = std::move(other.folder_);
        temp_path_ = std::exchange(other.temp_path_, {});
    }
    return *this;
}

PendingFile::~PendingFile()
{
    discard();
}

// Closing the descriptor is enough for an unnamed file, which vanishes with it; a named one must
// be unlinked too.
void PendingFile::discard() noexcept
{
    fd_.reset();
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
    temp_path_.clear();
}

// An unnamed file is linked straight to the target when nothing may be replaced, since linkat
// fails if the name exists. To replace, it first gets a temporary name, because rename can replace
// a target in one step and linkat cannot. If the rename fails, temp_path_ stays set and discard()
// removes the file.
std::error_code PendingFile::install(const std::string& target, bool replace)
{
    if (temp_path_.empty()) {
        if (!replace) {
            if (::linkat(AT_FDCWD, fd_path(fd_.get()).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return last_error();
            fd_.reset();
            return {};
        }
        if (auto error = link_under_temp_name(fd_.get(), folder_, temp_path_))
            return error;
    }
    const auto error = replace ? (::rename(temp_path_.c_str(), target.c_str()) == 0 ? std::error_code() : last_error())
                               : rename_no_replace(temp_path_, target);
    if (error)
        return error;
    temp_path_.clear();
    fd_.reset();
    return {};
}

std::error_code rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // These errors can mean that the flag is unsupported; others, such as EEXIST for an occupied
    // target, are the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return last_error();
    // The file system cannot refuse to replace: check first (a small race remains).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

// Only ENOENT reads as free; EACCES, for example, leaves the name counted as taken.
bool name_taken(const std::string& folder, const std::string& name)
{
    struct stat st {};
    return !(::lstat(join_path(folder, name).c_str(), &st) != 0 && errno == ENOENT);
}

std::string free_name(const std::string& folder, std::string_view name, bool is_dir)
{
    return free_name(name, is_dir, [&folder](const std::string& candidate) { return name_taken(folder, candidate); });
}

std::string free_name(std::string_view name, bool is_dir, const std::function<bool(const std::string&)>& taken)
{
    std::string_view stem = name;
    std::string_view suffix;
    const auto dot = name.rfind('.');
    if (!is_dir && dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    for (unsigned n = 2;; ++n) {
        std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(suffix);
        if (!taken(candidate))
            return candidate;
        // Ends the search: at n = 100001 the candidate is returned even if it is taken.
        if (n > 100000)
            return candidate;
    }
}

std::string base_name(std::string_view path)
{
    // "/a/b//" gives "b". Stopping at one character keeps "/" recognisable, so "/" and "//" both
    // give an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return {};
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::int64_t modified_ns(const struct stat& st)
{
    // The cast comes before the multiplication so that it is done in 64 bits: 1 s and 500000000 ns
    // give 1500000000.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct stat followed_status(const std::string& path, const struct stat& entry)
{
    struct stat st = entry;
    // A link whose target cannot be reached keeps its own status, so a result that is still a link
    // tells the caller so.
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &st) != 0)
        st = entry;
    return st;
}

// Names sort by bytes, so "B" comes before "a" and "10" before "2". After an error, `names` holds
// what was read so far, unsorted.
std::error_code read_folder_names(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    if (const auto error
        = for_each_folder_entry(folder, [&names](const dirent& entry) { names.emplace_back(entry.d_name); }))
        return error;
    std::sort(names.begin(), names.end());
    return {};
}

// The type is stored as the directory reports it, which on some file systems is DT_UNKNOWN, so
// callers must be ready for that value.
std::error_code read_folder_entries(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    if (const auto error = for_each_folder_entry(
            folder, [&entries](const dirent& entry) { entries.push_back({std::string(entry.d_name), entry.d_type}); }))
        return error;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return {};
}

} // namespace qvl::jobs
