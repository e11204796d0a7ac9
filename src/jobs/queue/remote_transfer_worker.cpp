#include "jobs/queue/remote_transfer_worker.h"

#include "core/connection/remote_connection.h"
#include "core/platform/platform.h"
#include "core/platform/unique_fd.h"
#include "jobs/queue/item_placement.h"
#include "jobs/queue/resume_check.h"
#include "jobs/queue/transfer_sides.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

namespace qvl::queue {
namespace {

// What the reason of a file checked only by its size says.
constexpr const char* size_checked = "Size checked";

// A server that will not take one more connection says so in its own words: FTP's 421
// greeting ("Too many connections"), an SSH server refusing the session's channel.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool refuses_another_connection(const std::string& description)
{
    const std::string text = lowered(description);
    for (const char* sign : {"\"421", " 421 ", "too many connections", "too many users", "administratively prohibited",
                             "channel open", "maxsessions", "maxstartups"}) {
        if (text.find(sign) != std::string::npos)
            return true;
    }
    return false;
}

// The open file `fd` hashed from its start, as far as it has been written or read: a
// resumed file's bytes already there first, then each block as it passes.
class RunningHash {
public:
    RunningHash(std::optional<jobs::HashAlgorithm> algorithm, int fd, const ItemRun& run) : fd_(fd), run_(run)
    {
        if (algorithm) {
            hasher_.emplace(*algorithm);
            buffer_.resize(256 * 1024);
        }
    }
    // Hashes the file up to `end`; false when it cannot be read that far (yet), or the
    // item is stopped meanwhile (a large partial file takes a while).
    bool up_to(std::int64_t end)
    {
        if (!hasher_ || failed_)
            return !failed_;
        while (hashed_ < end) {
            if (run_.stop_requested())
                return false;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - hashed_, std::ssize(buffer_)));
            const ssize_t got = ::pread(fd_, buffer_.data(), want, hashed_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                return false; // not written yet: the next call goes on from here
            if (got < 0) {
                failed_ = true;
                return false;
            }
            hasher_->update(buffer_.data(), static_cast<std::size_t>(got));
            hashed_ += got;
        }
        return true;
    }
    bool active() const { return hasher_.has_value(); }
    std::string hex() { return hasher_->hex_digest(); }

private:
    int fd_;
    const ItemRun& run_;
    std::optional<jobs::Hasher> hasher_;
    std::int64_t hashed_ = 0;
    bool failed_ = false;
    std::vector<char> buffer_; // only while hashing: most servers offer no hash
};

class RemoteTransferWorker final : public TransferWorker {
public:
    RemoteTransferWorker(std::unique_ptr<RemoteConnection> connection, const RemoteWorkerSettings& settings)
        : connection_(std::move(connection))
        , remote_(*connection_)
        , conflicts_(settings.conflicts)
        , checkpoint_(settings.checkpoint > 0 ? settings.checkpoint : default_checkpoint_size)
    {
    }
    ~RemoteTransferWorker() override { connection_->disconnect(); }

    ItemOutcome run(const QueueItem& item, ItemRun& run) override
    {
        try {
            ensure_connected();
            if (run.stop_requested())
                return stopped();
            if (item.directory)
                return make_directory(item, run);
            return item.direction == TransferDirection::download ? download(item, run) : upload(item, run);
        } catch (const TransferFailure& failure) {
            remote_.forget_listings();
            if (run.stop_requested())
                return stopped();
            return {QueueState::failed, failure.what(), failure.connection_lost};
        } catch (const std::exception& error) {
            remote_.forget_listings();
            if (run.stop_requested())
                return stopped();
            return {QueueState::failed, error.what(), false};
        }
    }

    void discard(const QueueItem& item) override
    {
        if (item.directory)
            return;
        try {
            ensure_connected();
            const bool download = item.direction == TransferDirection::download;
            TransferSide& side = download ? static_cast<TransferSide&>(local_) : remote_;
            const std::string partial = partial_path(item.destination);
            const bool there = download ? local_.look_up(partial).exists : remote_.status_now(partial).exists;
            if (there)
                side.remove_file(partial);
        } catch (const std::exception&) {
            // The partial file stays; a later transfer of the same file checks it.
        }
    }

    void abort() noexcept override
    {
        aborted_ = true;
        connection_->abort();
    }

private:
    static ItemOutcome stopped() { return {QueueState::paused, {}, false}; }

    // After an abort the calls fail until resumed; an SFTP session does not survive one,
    // and a session the server dropped is opened again.
    void ensure_connected()
    {
        connection_->resume();
        const bool sftp_aborted = aborted_.exchange(false) && connection_->protocol() == RemoteProtocol::sftp;
        const RemoteSession* session = connection_->connection();
        if (!sftp_aborted && connection_->connected() && session && !session->broken())
            return;
        if (auto opened = connection_->open(); !opened)
            throw TransferFailure(opened.error().description, true);
    }

    ItemOutcome make_directory(const QueueItem& item, ItemRun& run)
    {
        const bool download = item.direction == TransferDirection::download;
        TransferSide& destination = download ? static_cast<TransferSide&>(local_) : remote_;
        TransferSide& source = download ? static_cast<TransferSide&>(remote_) : local_;
        destination.make_folders(item.destination);
        if (item.move && run.folder_source().empty())
            source.remove_empty_folder(item.source);
        else if (item.move)
            remove_emptied_folders(source, item.source, run.folder_source());
        return {QueueState::done, {}, false};
    }

    // Removes `folder` and the folders above it that it leaves empty, up to `root` (the
    // folder row's source) and never above it.
    static void remove_emptied_folders(TransferSide& side, std::string folder, const std::string& root)
    {
        if (root.empty())
            return; // a file of its own: the folder it was in is the user's
        while (folder.size() >= root.size() && folder.compare(0, root.size(), root) == 0
               && (folder.size() == root.size() || folder[root.size()] == '/')) {
            if (!side.remove_empty_folder(folder))
                return;
            if (folder.size() == root.size())
                return;
            folder = platform::folder_of(folder);
        }
    }

    // The algorithm the whole file is checked by (the server's best that we compute as
    // well), and the one the resume check compares ranges by.
    struct Checks {
        std::optional<std::string> server_label;
        std::optional<jobs::HashAlgorithm> server;
        jobs::HashAlgorithm ranges = jobs::HashAlgorithm::sha256;
    };
    Checks checks()
    {
        Checks found;
        found.server_label = remote_.server_algorithm();
        if (found.server_label) {
            found.server = algorithm_for_label(*found.server_label);
            found.ranges = *found.server;
        }
        return found;
    }

    ResumePoint resume_point(const Placement& placement, std::int64_t source_size, TransferSide& partial_side,
                             const RangeReader& source_reader, jobs::HashAlgorithm algorithm)
    {
        if (!placement.may_resume || placement.partial_size == 0)
            return {};
        const RangeReader partial_reader = [&](std::int64_t offset, std::int64_t length) {
            return partial_side.range_digest(placement.partial, offset, length, algorithm);
        };
        return find_resume_point(placement.partial_size, source_size, partial_reader, source_reader, checkpoint_);
    }

    // The outcome of a file that arrived whole: which check passed, and why it started
    // over where it did.
    ItemOutcome checked(const std::optional<std::string>& server_check, const ResumePoint& point) const
    {
        ItemOutcome outcome;
        outcome.state = server_check ? QueueState::verified : QueueState::done;
        outcome.reason = server_check ? *server_check + " on the server" : size_checked;
        if (!point.reason.empty())
            outcome.reason += "; started over: " + point.reason;
        return outcome;
    }

    // The whole file's digest from the server compared with ours; the label of the check
    // that passed, nothing where the server gave none. A mismatch throws.
    std::optional<std::string> compare_digests(const std::string& remote_path, RunningHash& ours,
                                               const Checks& checks, const std::function<void()>& remove_partial)
    {
        if (!ours.active())
            return std::nullopt;
        const std::optional<RemoteDigest> theirs = remote_.server_digest(remote_path, std::nullopt);
        if (!theirs || algorithm_for_label(theirs->algorithm) != checks.server)
            return std::nullopt;
        const std::string here = ours.hex();
        if (lowered(theirs->hex) != lowered(here)) {
            remove_partial();
            throw TransferFailure(theirs->algorithm + " differs: server " + lowered(theirs->hex) + ", here " + here);
        }
        return theirs->algorithm;
    }

    ItemOutcome download(const QueueItem& item, ItemRun& run)
    {
        // Asked directly: a listing of its folder would only say that it is there.
        const SideEntry source = remote_.status_now(item.source);
        if (!source.exists)
            throw TransferFailure("The source is gone: " + item.source);
        if (source.is_dir)
            throw TransferFailure("The source is a folder now: " + item.source);
        const Placement placement = place_item(item, local_, source, conflicts_.get(), [this] { ensure_connected(); });
        if (placement.skip)
            return {QueueState::done, "Skipped", false};

        const Checks check = checks();
        const RangeReader source_reader = [&](std::int64_t offset, std::int64_t length) {
            return remote_.range_digest(item.source, offset, length, check.ranges);
        };
        const ResumePoint point = resume_point(placement, source.size, local_, source_reader, check.ranges);
        if (run.stop_requested())
            return stopped();

        // Never through a link: a link planted at our partial name is refused.
        const platform::UniqueFd fd(
            ::open(placement.partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd)
            throw TransferFailure("Cannot write " + placement.partial + ": "
                                  + std::error_code(errno, std::generic_category()).message());
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            throw TransferFailure("Not a file: " + placement.partial);
        if (::ftruncate(fd.get(), point.offset) != 0 || ::lseek(fd.get(), point.offset, SEEK_SET) < 0)
            throw TransferFailure("Cannot write " + placement.partial + ": "
                                  + std::error_code(errno, std::generic_category()).message());

        RunningHash hash(check.server, fd.get(), run);
        run.progress(point.offset, source.size);
        const auto progress = [&](std::uint64_t done) {
            hash.up_to(static_cast<std::int64_t>(done));
            run.progress(static_cast<std::int64_t>(done), source.size);
            return !run.stop_requested();
        };
        auto received = connection_->download_from(item.source, fd.get(), static_cast<std::uint64_t>(point.offset),
                                                   progress);
        if (run.stop_requested())
            return stopped();
        if (!received)
            throw_remote(received.error());

        if (::fstat(fd.get(), &status) != 0 || status.st_size != source.size) {
            local_.remove_file(placement.partial);
            throw TransferFailure("Size differs: server " + std::to_string(source.size) + ", here "
                                  + std::to_string(status.st_size));
        }
        if (!hash.up_to(source.size)) {
            if (run.stop_requested())
                return stopped();
            throw TransferFailure("Cannot read " + placement.partial + " back to check it");
        }
        const std::optional<std::string> server_check = compare_digests(
            item.source, hash, check, [&] { local_.remove_file(placement.partial); });
        if (source.modified_ns) {
            const struct timespec times[2] = {{0, UTIME_NOW},
                                              {static_cast<time_t>(*source.modified_ns / 1'000'000'000),
                                               static_cast<long>(*source.modified_ns % 1'000'000'000)}};
            (void)::futimens(fd.get(), times); // the time is a courtesy; the file is sound without it
        }
        local_.rename(placement.partial, placement.target, placement.replace);
        if (item.move) {
            remote_.remove_file(item.source);
            remove_emptied_folders(remote_, platform::folder_of(item.source), run.folder_source());
        }
        run.progress(source.size, source.size);
        return checked(server_check, point);
    }

    ItemOutcome upload(const QueueItem& item, ItemRun& run)
    {
        const platform::UniqueFd fd(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            throw TransferFailure("Cannot read " + item.source + ": "
                                  + std::error_code(errno, std::generic_category()).message());
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            throw TransferFailure("Not a file: " + item.source);
        const SideEntry source{true, false, static_cast<std::int64_t>(status.st_size),
                               static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000
                                   + status.st_mtim.tv_nsec};
        const Placement placement = place_item(item, remote_, source, conflicts_.get(), [this] { ensure_connected(); });
        if (placement.skip)
            return {QueueState::done, "Skipped", false};

        const Checks check = checks();
        const RangeReader source_reader = [&](std::int64_t offset, std::int64_t length) {
            return local_range_digest(fd.get(), offset, length, check.ranges);
        };
        const ResumePoint point = resume_point(placement, source.size, remote_, source_reader, check.ranges);
        if (run.stop_requested())
            return stopped();

        RunningHash hash(check.server, fd.get(), run);
        run.progress(point.offset, source.size);
        const auto progress = [&](std::uint64_t done) {
            hash.up_to(static_cast<std::int64_t>(done));
            run.progress(static_cast<std::int64_t>(done), source.size);
            return !run.stop_requested();
        };
        remote_.note_present(placement.partial);
        auto sent = connection_->upload_from(fd.get(), static_cast<std::uint64_t>(source.size),
                                             static_cast<std::uint64_t>(point.offset), placement.partial, progress);
        if (run.stop_requested())
            return stopped();
        if (!sent)
            throw_remote(sent.error());

        const auto remove_partial = [&] { remote_.remove_file(placement.partial); };
        // The size the server told on the upload's own requests where it did; else asked.
        const RemoteSession* session = connection_->connection();
        const std::optional<std::uint64_t> told = session ? session->uploaded_size() : std::nullopt;
        const SideEntry arrived = told ? SideEntry{true, false, static_cast<std::int64_t>(*told), std::nullopt}
                                       : remote_.status_now(placement.partial);
        if (!arrived.exists || arrived.size != source.size) {
            remove_partial();
            throw TransferFailure("Size differs: here " + std::to_string(source.size) + ", server "
                                  + std::to_string(arrived.size));
        }
        if (!hash.up_to(source.size)) {
            if (run.stop_requested())
                return stopped();
            throw TransferFailure("Cannot read " + item.source + " to check it");
        }
        const std::optional<std::string> server_check
            = compare_digests(placement.partial, hash, check, remove_partial);
        remote_.rename(placement.partial, placement.target, placement.replace);
        if (item.move) {
            local_.remove_file(item.source);
            remove_emptied_folders(local_, platform::folder_of(item.source), run.folder_source());
        }
        run.progress(source.size, source.size);
        return checked(server_check, point);
    }

    std::unique_ptr<RemoteConnection> connection_;
    LocalSide local_;
    RemoteSide remote_;
    std::shared_ptr<QueueConflicts> conflicts_;
    std::int64_t checkpoint_;
    std::atomic<bool> aborted_{false};
};

} // namespace

std::unique_ptr<TransferWorker> open_remote_worker(const RemoteWorkerSettings& settings, WorkerFailure& failure)
{
    auto connection = std::make_unique<RemoteConnection>(settings.connection);
    connection->set_host_key_question(settings.host_key_question);
    connection->set_passphrase_question(settings.passphrase_question);
    if (!settings.known_hosts_file.empty())
        connection->set_known_hosts_file(settings.known_hosts_file);
    if (auto opened = connection->open(); !opened) {
        failure.reason = opened.error().description;
        failure.refused_another_connection = refuses_another_connection(failure.reason);
        return nullptr;
    }
    return std::make_unique<RemoteTransferWorker>(std::move(connection), settings);
}

} // namespace qvl::queue
