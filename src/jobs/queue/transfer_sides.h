#pragma once
// The two ends of a queued transfer, this machine's file system and the server's, as the
// remote worker sees them: an entry's status, a range's digest for the resume check,
// and the steps that put a checked file in place or clear up after it. A download and
// an upload run the same steps with the ends swapped.

#include "core/connection/remote_connection.h"
#include "jobs/hashing.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace qvl::queue {

// A step that failed: the item fails with `what()`; `connection_lost` asks the queue
// for a new connection.
struct TransferFailure : std::runtime_error {
    explicit TransferFailure(const std::string& reason, bool connection_lost = false)
        : std::runtime_error(reason)
        , connection_lost(connection_lost)
    {
    }
    bool connection_lost;
};

struct SideEntry {
    bool exists = false;
    bool is_dir = false;
    std::int64_t size = 0;
    std::optional<std::int64_t> modified_ns;
};

// The local algorithm named by a server's digest label ("SHA-256", "SHA-1", "MD5").
std::optional<jobs::HashAlgorithm> algorithm_for_label(const std::string& label);

// The digest of bytes [offset, offset + length) of the open file `fd`; nullopt when
// they cannot be read whole.
std::optional<std::string> local_range_digest(int fd, std::int64_t offset, std::int64_t length,
                                              jobs::HashAlgorithm algorithm);

class TransferSide {
public:
    virtual ~TransferSide() = default;
    // Links are not followed: a link at a target is an entry of its own.
    virtual SideEntry look_up(const std::string& path) = 0;
    // A digest by `algorithm` of a range of the file at `path`, the same for the same
    // bytes on either side; nullopt when the range cannot be read.
    virtual std::optional<std::string> range_digest(const std::string& path, std::int64_t offset,
                                                    std::int64_t length, jobs::HashAlgorithm algorithm)
        = 0;
    virtual void remove_file(const std::string& path) = 0;
    // Removes the folder when it is empty; false when it is not (or cannot go).
    virtual bool remove_empty_folder(const std::string& path) = 0;
    virtual void rename(const std::string& from, const std::string& to, bool replace) = 0;
    // Makes the folder `path` and the missing ones above it.
    virtual void make_folders(const std::string& path) = 0;
};

class LocalSide final : public TransferSide {
public:
    SideEntry look_up(const std::string& path) override;
    std::optional<std::string> range_digest(const std::string& path, std::int64_t offset, std::int64_t length,
                                            jobs::HashAlgorithm algorithm) override;
    void remove_file(const std::string& path) override;
    bool remove_empty_folder(const std::string& path) override;
    void rename(const std::string& from, const std::string& to, bool replace) override;
    void make_folders(const std::string& path) override;
};

class RemoteSide final : public TransferSide {
public:
    explicit RemoteSide(RemoteConnection& connection) : connection_(connection) {}
    // The server's digest of the file, or of a range of it, by its best algorithm; nullopt
    // where it offers none or gives none for this file.
    std::optional<RemoteDigest> server_digest(const std::string& path, std::optional<ByteRange> range);
    // The server's best digest algorithm that this side can compute too.
    std::optional<std::string> server_algorithm();

    SideEntry look_up(const std::string& path) override;
    // The server asked now, whatever a listing said.
    SideEntry status_now(const std::string& path);
    // The server's range digest where it gives one, else the range's bytes hashed here.
    std::optional<std::string> range_digest(const std::string& path, std::int64_t offset, std::int64_t length,
                                            jobs::HashAlgorithm algorithm) override;
    void remove_file(const std::string& path) override;
    bool remove_empty_folder(const std::string& path) override;
    void rename(const std::string& from, const std::string& to, bool replace) override;
    void make_folders(const std::string& path) override;
    // Forgets what the listings told: after a failure the server may not be as listed.
    void forget_listings();
    // An entry this connection is about to write: look-ups ask the server about it again.
    void note_present(const std::string& path);

private:
    // Whether the folder's listing shows that nothing is at `path`. Most items of a queue
    // lie in a few folders whose targets and partial files are not there yet: one listing
    // per folder answers those look-ups, where asking the server about each entry costs
    // one round trip or more per file. Whatever is there is still asked about (its exact
    // time and size), and a file that appears after the listing meets the rename, which
    // never replaces without an answer.
    bool listed_absent(const std::string& path);

    RemoteConnection& connection_;
    // Folder -> the names in it; nothing for a folder that could not be listed.
    std::map<std::string, std::optional<std::set<std::string>>> listed_;
    std::set<std::string> folders_known_;                // folders seen or made
};

// Throws the failure a remote call reported.
[[noreturn]] void throw_remote(const RemoteError& error);

} // namespace qvl::queue
