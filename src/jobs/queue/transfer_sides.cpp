#include "jobs/queue/transfer_sides.h"

#include "core/platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace qvl::queue {
namespace {

std::string hash_bytes(std::string_view bytes, jobs::HashAlgorithm algorithm)
{
    jobs::Hasher hasher(algorithm);
    hasher.update(bytes.data(), bytes.size());
    return hasher.hex_digest();
}

[[noreturn]] void throw_local(const std::string& what, const std::string& path, std::error_code error)
{
    throw TransferFailure(what + " " + path + ": " + error.message());
}

std::int64_t to_ns(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

void throw_remote(const RemoteError& error)
{
    throw TransferFailure(error.description, error.connection_lost);
}

std::optional<jobs::HashAlgorithm> algorithm_for_label(const std::string& label)
{
    for (const jobs::HashAlgorithmInfo& info : jobs::hash_algorithms()) {
        if (info.label == label)
            return info.algorithm;
    }
    return std::nullopt;
}

std::optional<std::string> local_range_digest(int fd, std::int64_t offset, std::int64_t length,
                                              jobs::HashAlgorithm algorithm)
{
    jobs::Hasher hasher(algorithm);
    std::vector<char> buffer(256 * 1024);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, std::ssize(buffer)));
        const ssize_t got = ::pread(fd, buffer.data(), want, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
        length -= got;
    }
    return hasher.hex_digest();
}

// ---- This machine ----

SideEntry LocalSide::look_up(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw_local("Cannot look at", path, std::error_code(errno, std::generic_category()));
    }
    return {true, S_ISDIR(status.st_mode), static_cast<std::int64_t>(status.st_size), to_ns(status.st_mtim)};
}

std::optional<std::string> LocalSide::range_digest(const std::string& path, std::int64_t offset, std::int64_t length,
                                                   jobs::HashAlgorithm algorithm)
{
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    return local_range_digest(fd.get(), offset, length, algorithm);
}

void LocalSide::remove_file(const std::string& path)
{
    const std::error_code error = platform::remove_entry(path);
    if (error && error != std::errc::no_such_file_or_directory)
        throw_local("Cannot remove", path, error);
}

bool LocalSide::remove_empty_folder(const std::string& path)
{
    return !platform::remove_directory(path);
}

void LocalSide::rename(const std::string& from, const std::string& to, bool replace)
{
    const std::error_code error = replace ? platform::rename_entry(from, to) : platform::rename_no_replace(from, to);
    if (error)
        throw_local("Cannot give the file its name", to, error);
}

void LocalSide::make_folders(const std::string& path)
{
    if (const std::error_code error = platform::make_directories(path))
        throw_local("Cannot make the folder", path, error);
}

// ---- The server ----

std::optional<std::string> RemoteSide::server_algorithm()
{
    for (const std::string& label : connection_.digest_algorithms()) {
        if (algorithm_for_label(label))
            return label;
    }
    return std::nullopt;
}

std::optional<RemoteDigest> RemoteSide::server_digest(const std::string& path, std::optional<ByteRange> range)
{
    const std::optional<std::string> algorithm = server_algorithm();
    if (!algorithm)
        return std::nullopt;
    auto digest = connection_.digest(path, *algorithm, range);
    if (!digest) {
        if (digest.error().connection_lost)
            throw_remote(digest.error());
        return std::nullopt; // refused for this file: the caller does without
    }
    return *digest;
}

bool RemoteSide::listed_absent(const std::string& path)
{
    const std::string folder = platform::folder_of(path);
    if (folder.empty() || folder == path)
        return false;
    auto listed = listed_.find(folder);
    if (listed == listed_.end()) {
        auto entries = connection_.list(folder);
        std::optional<std::set<std::string>> names;
        if (entries) {
            names.emplace();
            for (const FileInfo& entry : *entries)
                names->insert(entry.name);
            folders_known_.insert(folder);
        } else if (entries.error().connection_lost) {
            throw_remote(entries.error());
        }
        // Not listable (missing, or not readable): each entry is asked about itself.
        listed = listed_.emplace(folder, std::move(names)).first;
    }
    return listed->second && listed->second->count(std::string(platform::final_component(path))) == 0;
}

void RemoteSide::note_present(const std::string& path)
{
    const auto listed = listed_.find(platform::folder_of(path));
    if (listed != listed_.end() && listed->second)
        listed->second->insert(std::string(platform::final_component(path)));
}

void RemoteSide::forget_listings()
{
    listed_.clear();
    folders_known_.clear();
}

SideEntry RemoteSide::look_up(const std::string& path)
{
    if (listed_absent(path))
        return {};
    return status_now(path);
}

SideEntry RemoteSide::status_now(const std::string& path)
{
    auto status = connection_.stat(path);
    if (!status)
        throw_remote(status.error());
    if (!status->exists)
        return {};
    SideEntry entry{true, status->is_dir, static_cast<std::int64_t>(status->size), std::nullopt};
    if (status->modified)
        entry.modified_ns = *status->modified * 1'000'000'000;
    return entry;
}

std::optional<std::string> RemoteSide::range_digest(const std::string& path, std::int64_t offset, std::int64_t length,
                                                    jobs::HashAlgorithm algorithm)
{
    const ByteRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
    if (const auto digest = server_digest(path, range); digest && algorithm_for_label(digest->algorithm) == algorithm)
        return digest->hex;
    auto bytes = connection_.read_range(path, range);
    if (!bytes) {
        if (bytes.error().connection_lost)
            throw_remote(bytes.error());
        return std::nullopt;
    }
    if (static_cast<std::int64_t>(bytes->size()) != length)
        return std::nullopt;
    return hash_bytes(*bytes, algorithm);
}

void RemoteSide::remove_file(const std::string& path)
{
    if (auto removed = connection_.remove_file(path); !removed)
        throw_remote(removed.error());
}

bool RemoteSide::remove_empty_folder(const std::string& path)
{
    // Listed first, so that a folder still in use costs no failed removal on the server.
    auto entries = connection_.list(path);
    if (!entries) {
        if (entries.error().connection_lost)
            throw_remote(entries.error());
        return false;
    }
    if (!entries->empty())
        return false;
    auto removed = connection_.remove_directory(path);
    if (!removed && removed.error().connection_lost)
        throw_remote(removed.error());
    return static_cast<bool>(removed);
}

void RemoteSide::rename(const std::string& from, const std::string& to, bool replace)
{
    if (auto renamed = connection_.rename(from, to, replace); !renamed)
        throw_remote(renamed.error());
    note_present(to);
}

void RemoteSide::make_folders(const std::string& path)
{
    if (path.empty() || path == "/" || folders_known_.count(path))
        return;
    const SideEntry entry = look_up(path);
    if (entry.exists) {
        if (!entry.is_dir)
            throw TransferFailure("Cannot make the folder " + path + ": a file stands there");
        folders_known_.insert(path);
        return;
    }
    make_folders(platform::folder_of(path));
    if (auto made = connection_.make_directory(path); !made) {
        // Another connection of the queue may have made it meanwhile.
        if (made.error().connection_lost || !status_now(path).is_dir)
            throw_remote(made.error());
        note_present(path);
        folders_known_.insert(path);
        return;
    }
    note_present(path);
    folders_known_.insert(path);
    listed_.insert_or_assign(path, std::set<std::string>{}); // made empty by us
}

} // namespace qvl::queue
