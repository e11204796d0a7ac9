#include "core/platform/atomic_file.h"

#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "core/platform/unique_fd.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvl::files {

namespace {

using qvl::platform::UniqueFd;

[[noreturn]] void throw_errno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void write_all(int fd, std::string_view data, const fs::path& path)
{
    if (const auto error = qvl::platform::write_all(fd, data))
        throw std::system_error(error, "cannot write " + path.string());
}

// Flushes to disk and closes; a late write error can surface only at close.
void sync_and_close(UniqueFd& fd, const fs::path& path)
{
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        throw_errno(errno, "cannot write " + path.string());
}

// Makes a rename or a new name durable. The content is in place already, so a failure
// here has nothing left to undo and is not reported.
void sync_folder(const fs::path& folder)
{
    UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle)
        ::fsync(handle.get());
}

// A new file created exclusively beside `target` with `mode` (before the umask);
// removed again unless it has been renamed over `target`.
class PendingFile {
public:
    PendingFile(const fs::path& target, mode_t mode) : target_(target)
    {
        const fs::path folder = target.parent_path();
        for (int attempt = 0;; ++attempt) {
            path_ = folder / qvl::partial_name(target.filename().string());
            fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
            if (fd_)
                return;
            const int error = errno;
            path_.clear();
            if (error != EEXIST || attempt == 100)
                throw_errno(error, "cannot create a temporary file in " + folder.string());
        }
    }
    ~PendingFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_.get(); }
    void write(std::string_view data) { write_all(fd_.get(), data, path_); }

    // Flushes the data to disk, then puts the file in the target's place.
    void commit()
    {
        sync_and_close(fd_, path_);
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            throw_errno(errno, "cannot replace " + target_.string());
        path_.clear();
    }

private:
    fs::path target_;
    fs::path path_;
    UniqueFd fd_;
};

} // namespace

std::string read_whole_file(const fs::path& path)
{
    // O_NONBLOCK so that a FIFO under the file's name cannot hang the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        throw_errno(errno, "cannot open " + path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw_errno(errno, "cannot read " + path.string());
    if (S_ISDIR(info.st_mode))
        throw_errno(EISDIR, "cannot read " + path.string());
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("cannot read " + path.string() + ": not a regular file");

    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0)
            return content;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw_errno(errno, "cannot read " + path.string());
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

void replace_file_atomically(const fs::path& path, std::string_view content, std::optional<mode_t> mode)
{
    fs::path target = path;
    const bool linked = fs::is_symlink(fs::symlink_status(path));
    if (linked)
        target = fs::weakly_canonical(path);

    // An existing file must be writable, as an in-place rewrite would require; its
    // permissions carry over to the new file unless the caller fixes them.
    std::optional<mode_t> existing_mode;
    {
        UniqueFd existing(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (existing) {
            struct stat info {};
            if (::fstat(existing.get(), &info) != 0)
                throw_errno(errno, "cannot write " + target.string());
            if (!S_ISREG(info.st_mode))
                throw std::runtime_error("cannot write " + target.string() + ": not a regular file");
            // The new file would be the writer's own: run as root, following a link
            // would take another user's file from them.
            if (linked && info.st_uid != ::geteuid())
                throw std::runtime_error("cannot write " + target.string()
                                         + ": the file the link leads to belongs to another user");
            existing_mode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            throw_errno(errno, "cannot write " + target.string());
        }
    }

    // A fixed mode is given from creation on, so the data is never readable by others
    // even while the file is being written; the umask can only take bits away from it.
    PendingFile pending(target, mode ? *mode : 0666);
    // Best effort: some file systems refuse permission changes, and the save should not.
    if (mode)
        ::fchmod(pending.fd(), *mode);
    else if (existing_mode)
        ::fchmod(pending.fd(), *existing_mode);
    pending.write(content);
    pending.commit();
    sync_folder(target.parent_path());
}

void write_new_file(const fs::path& path, std::string_view content, mode_t mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd)
        throw_errno(errno, "cannot create " + path.string());
    try {
        ::fchmod(fd.get(), mode); // best effort, as above; the umask only narrows `mode`
        write_all(fd.get(), content, path);
        sync_and_close(fd, path);
    } catch (...) {
        fd.reset();
        ::unlink(path.c_str());
        throw;
    }
    sync_folder(path.parent_path());
}

} // namespace qvl::files
