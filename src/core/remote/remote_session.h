#pragma once
// RemoteSession, the open protocol object behind a RemoteConnection (an FTP client with
// its control connection, or an SFTP session with the SSH connection that carries it),
// the types its calls share, and open_remote_session, which makes the one a protocol needs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/connection_abort.h"
#include "core/listing/file_info.h"
#include "core/remote/remote_protocol.h"

// What stat() tells about one remote path.
struct RemoteEntryStatus {
    bool exists = false;
    bool is_dir = false;
    std::uint64_t size = 0;                // bytes; 0 for a folder
    std::optional<std::int64_t> modified;  // seconds since the Unix epoch, when the server tells
};

// A part of a file: `length` bytes from `offset` on.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A digest a server computed of one of its files, or of a range of it.
struct RemoteDigest {
    std::string algorithm; // "SHA-256", "SHA-1" or "MD5"
    std::string hex;       // lower case
};

// Called during a transfer with the bytes of the file moved so far (the same value may
// come more than once, also while nothing flows); returning false cancels the transfer.
using TransferProgress = std::function<bool(std::uint64_t bytes_done)>;

// Who a server says it is, put to the user when the client cannot vouch for it: an
// SSH host key not known yet, or a TLS certificate that the system's authorities do
// not vouch for, that has expired, that names another host, or that differs from the
// one accepted earlier.
struct PeerIdentity {
    enum class Kind { host_key, certificate };
    Kind kind = Kind::host_key;
    std::string host;
    std::string fingerprint; // "SHA256:..."
    // Certificates only. Times as "YYYY-MM-DD HH:MM:SS UTC".
    std::string subject;
    std::string issuer;
    std::string not_before;
    std::string not_after;
    // What is wrong with it, each a phrase such as "expired on {date}".
    std::vector<std::string> problems;
    // The fingerprint accepted earlier when the server now offers another; else empty.
    std::string pinned_fingerprint;

    bool changed() const { return !pinned_fingerprint.empty(); }
};

// Asked when a server's identity is not vouched for (see PeerIdentity). True accepts
// and records it; for a changed certificate, true replaces the recorded one.
using HostKeyQuestion = std::function<bool(const PeerIdentity& peer)>;

// Asked when an SSH key file has a passphrase: the key file's path. Nothing declines
// (the key is then skipped).
using PassphraseQuestion = std::function<std::optional<std::string>(const std::string& key_file)>;

// Every call throws std::runtime_error with the failure's own description.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    // The entries of the remote folder `path`, in the order the server sends them; never
    // "." or ".." (is_folder_itself_or_parent).
    virtual std::vector<FileInfo> list(const std::string& path) = 0;
    // The folder the server puts the user in after login, as an absolute path.
    virtual std::string home_directory() = 0;
    // A path that does not exist gives `exists` false rather than an error.
    virtual RemoteEntryStatus stat(const std::string& path) = 0;
    // Streams the remote file into `local_fd` (binary) and returns the bytes written;
    // fails when fewer bytes arrive than the server announced.
    virtual std::uint64_t download(const std::string& remote_path, int local_fd, const TransferProgress& progress) = 0;
    // Streams `size` bytes from `local_fd` into the remote file `remote_path` (binary),
    // creating it; `mode` gives the new file's permission bits where the protocol can.
    virtual void upload(int local_fd, std::uint64_t size, unsigned mode, const std::string& remote_path,
                        const TransferProgress& progress) = 0;
    // Resumable transfers, which write exactly the path given. download_from() adds the
    // remote file's bytes from `offset` on to `local_fd`, which holds its first `offset`
    // bytes (written at that offset), and returns the bytes `local_fd` holds then.
    // upload_from() sends bytes [offset, size) of `local_fd` into `remote_path`, which
    // holds the first `offset` bytes already: FTP with REST before STOR (APPE where the
    // server refuses REST for STOR), SFTP by writing at the offset; offset 0 creates the
    // file or empties it. `progress` gets positions in the whole file.
    virtual std::uint64_t download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                        const TransferProgress& progress) = 0;
    virtual void upload_from(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                             const TransferProgress& progress) = 0;
    // The size the server gave for the file of the last upload_from() that succeeded,
    // asked on the upload's own requests (FTP: SIZE after STOR; SFTP: the open handle's
    // status before the close); nullopt where it was not asked, so the caller asks stat().
    virtual std::optional<std::uint64_t> uploaded_size() const { return std::nullopt; }
    // Up to `range.length` bytes of the remote file from `range.offset` on; fewer at its end.
    virtual std::string read_range(const std::string& remote_path, ByteRange range) = 0;
    // The digests the server computes of its files, best first ("SHA-256", "SHA-1",
    // "MD5"); empty when it computes none.
    virtual std::vector<std::string> digest_algorithms() { return {}; }
    // The server's digest of the file, or of `range` of it, by `algorithm` (one of
    // digest_algorithms()); nullopt when the server does not give it for this file.
    virtual std::optional<RemoteDigest> digest(const std::string& remote_path, const std::string& algorithm,
                                               std::optional<ByteRange> range)
    {
        (void)remote_path, (void)algorithm, (void)range;
        return std::nullopt;
    }
    virtual void make_directory(const std::string& path) = 0;
    virtual void remove_file(const std::string& path) = 0;
    virtual void remove_directory(const std::string& path) = 0;
    // Whether an entry at `to` is replaced is the server's choice.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    // Gives the entry `path` the permission, set-id and sticky bits of `mode` (07777):
    // SFTP by setstat, FTP by "SITE CHMOD"; a refusal names the server's reply.
    virtual void set_permissions(const std::string& path, unsigned mode) = 0;
    // Why set_permissions cannot work on this server at all: the server's reply that
    // says so (empty where it gave none to show). Nothing where it may work, though a
    // single entry may still be refused. Asks the server at most once.
    virtual std::optional<std::string> permissions_refusal() { return std::nullopt; }
    // What the remote folder `path` is, whatever path leads to it, so that a walk can tell
    // a folder it has seen before behind a link: two paths to one folder give the same
    // text. Empty when the server cannot tell.
    virtual std::string folder_identity(const std::string& path) = 0;
    // True once a listing may have left out entries the server hides (an FTP server
    // that refused "LIST -a").
    virtual bool listings_may_hide_entries() const noexcept { return false; }
    // True after a failure that broke the connection or found it broken.
    virtual bool broken() const noexcept = 0;
    // Ends the session politely; failures are ignored.
    virtual void close() noexcept = 0;
};

namespace qvl {

// "." and "..", which servers may list for the folder itself and its parent: no
// entries of it. Every session's list() leaves them out by this test and nothing
// else, so a name such as "..." or ".x" is always kept.
bool is_folder_itself_or_parent(std::string_view name);

// How long a remote operation waits before it gives up: for the TCP connection and
// the greeting, and for a server that stops answering or sending mid-transfer.
// Process-wide; tests shorten them.
struct RemoteTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
};
RemoteTimeouts& remote_timeouts();

// What opening a session takes. Checked by the caller: the host is given, the port in
// range.
struct RemoteSessionSettings {
    RemoteProtocol protocol = RemoteProtocol::ftp;
    std::string host;
    // Absent: 21 for FTP and FTPS; for SFTP the port ~/.ssh/config gives, else 22.
    std::optional<long long> port;
    std::string username;
    // FTP and FTPS need one; SFTP without one logs in with keys only.
    std::optional<std::string> password;
    std::string key_file;                // SFTP: tried before the identity files of ~/.ssh
    std::string known_hosts_file;        // SFTP
    std::string known_certificates_file; // FTPS
    // Asked about an unknown host key (SFTP) or a certificate not vouched for (FTPS).
    HostKeyQuestion host_key_question;
    PassphraseQuestion passphrase_question; // SFTP
    // Where another thread ends the current call at once.
    std::shared_ptr<ConnectionAbort> abort;
    // FTP: LIST even where MLSD is offered, so links show as links.
    bool list_links_exactly = false;
    // FTP: "LIST -a", so a walk also sees the entries some servers hide from plain LIST.
    bool list_hidden_entries = false;
    RemoteTimeouts timeouts;
    // FTPS: only check the server's certificate, asking host_key_question where the login
    // would, and end before the login; no password is needed. The session opened so is
    // good for nothing but closing.
    bool certificate_only = false;
};

// Connects and logs in; throws std::runtime_error with the failure's description.
// Defined in remote/protocols/open_remote_session.cpp, or for the program by the remote module's loader.
std::unique_ptr<RemoteSession> open_remote_session(const RemoteSessionSettings& settings);

// What the remote-support probe asks: libcurl offers "ftp", and libssh with SFTP
// initialises. Defined beside open_remote_session.
bool ftp_client_available();
bool sftp_client_available();

} // namespace qvl
