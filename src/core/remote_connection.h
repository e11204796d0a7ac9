#pragma once
// Remote connections: the process-wide REMOTE_SUPPORT flag, the ConnectionInfo record
// and RemoteConnection, which opens one FTP (libcurl) or SFTP (libssh) session, lists
// remote folders into FileInfo records, transfers and manages files, and closes the
// session again. The password is kept in memory only and never appears in any output.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/connection_abort.h"
#include "core/file_manager.h"
#include "core/result.h"

// Set once at start-up by the remote-support probe, read-only afterwards.
extern bool REMOTE_SUPPORT;

namespace qvl {
// What the probe asks: libcurl offers "ftp", and libssh with SFTP initialises.
bool ftp_client_available();
bool sftp_client_available();

// How long a remote operation waits before it gives up: for the TCP connection and
// the greeting, and for a server that stops answering or sending mid-transfer.
// Process-wide; tests shorten them.
struct RemoteTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
};
RemoteTimeouts& remote_timeouts();
} // namespace qvl

// Every field is optional: a record may lack any of them.
struct ConnectionInfo {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> host;
    std::optional<long long> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // SFTP: a private key file tried before the identity files of ~/.ssh (not in the
    // connection dialog; Manage Connections' edit form sets it).
    std::optional<std::string> key_file;
};

// What stat() tells about one remote path.
struct RemoteEntryStatus {
    bool exists = false;
    bool is_dir = false;
    std::uint64_t size = 0;                // bytes; 0 for a folder
    std::optional<std::int64_t> modified;  // seconds since the Unix epoch, when the server tells
};

// Why a remote call failed.
struct RemoteError {
    // The failure's own description, without the diagnostic line's prefix: "cancelled"
    // after a cancel or abort, "not connected" for a call without an open session.
    std::string description;
    // The failure broke the connection or found it broken (dropped by the server or the
    // network, or silent for the idle time-out): connect() again.
    bool connection_lost = false;
};

// What a remote call gives: its value, or why it failed.
template <typename T>
using RemoteResult = qvl::Result<T, RemoteError>;

// Called during a transfer with the bytes of the file moved so far (the same value may
// come more than once, also while nothing flows); returning false cancels the transfer.
using TransferProgress = std::function<bool(std::uint64_t bytes_done)>;

// Asked when a server's host key is not yet known: host name and "SHA256:..."
// fingerprint. True accepts and records the key.
using HostKeyQuestion = std::function<bool(const std::string& host, const std::string& fingerprint)>;

// Asked when an SSH key file has a passphrase: the key file's path. Nothing declines
// (the key is then skipped).
using PassphraseQuestion = std::function<std::optional<std::string>(const std::string& key_file)>;

namespace qvl {
// The passphrase question of connections that were given none of their own, so a
// transfer job's connection asks as the panel's does. The application sets it once
// (the window's masked prompt) and clears it when the window goes; any thread may ask.
void set_default_passphrase_question(PassphraseQuestion question);
PassphraseQuestion default_passphrase_question();
} // namespace qvl

// The open protocol object: an FTP client with its control connection, or an SFTP
// session together with the SSH connection that carries it. Both throw
// std::runtime_error with the failure's own description.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    // The entries of the remote folder `path`, in the order the server sends them.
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
    virtual void make_directory(const std::string& path) = 0;
    virtual void remove_file(const std::string& path) = 0;
    virtual void remove_directory(const std::string& path) = 0;
    // Whether an entry at `to` is replaced is the server's choice.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    // True after a failure that broke the connection or found it broken.
    virtual bool broken() const noexcept = 0;
    // Ends the session politely; failures are ignored.
    virtual void close() noexcept = 0;
};

// Every operation below catches its own failures: it prints one line to standard output
// ("{what}: {description}") and returns the failure in its result. Called while not
// connected, an operation prints nothing and fails with "not connected". A cancel
// prints nothing either and fails with "cancelled". Paths are the server's
// slash-separated byte strings; CR, LF and NUL are refused in FTP paths, NUL in SFTP
// ones.
//
// Threads: a RemoteConnection is used by one thread at a time and shares nothing with
// other objects. Work on another thread, such as a transfer job, opens its own
// RemoteConnection from the same ConnectionInfo rather than borrowing the panel's.

class RemoteConnection {
public:
    explicit RemoteConnection(ConnectionInfo connection_info);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // Opens the session (a reconnect replaces the earlier one).
    RemoteResult<void> open();
    // open() as a plain true/false, and list() as a plain list, empty after a failure.
    bool connect();
    void disconnect();
    RemoteResult<std::vector<FileInfo>> list(const std::string& path);
    std::vector<FileInfo> list_directory(const std::string& path = "/");

    // The description of the last call's failure, empty after a success: what connect()
    // and list_directory(), which give no error of their own, failed with.
    const std::string& last_error() const { return last_error_; }
    // The last call's failure broke the connection or found it broken.
    bool connection_lost() const { return connection_lost_; }

    // FTP: the server's working directory after login (PWD), "/" when it does not say.
    // SFTP: the canonical form of ".".
    RemoteResult<std::string> home_directory();
    // FTP: SIZE and MDTM on the path, and CWD into it when it is no file, so a folder has
    // no size or time. SFTP: the status with links followed.
    RemoteResult<RemoteEntryStatus> stat(const std::string& path);
    // Both write to exactly the path given and create the file there: download refuses
    // a local path that exists, SFTP upload a remote one (FTP cannot tell and replaces).
    // Binary, streamed in chunks, bounded by the idle time-out. A transfer that fails or
    // is cancelled removes the partial file it made.
    RemoteResult<void> download(const std::string& remote_path, const std::string& local_path,
                                const TransferProgress& progress = {});
    RemoteResult<void> upload(const std::string& local_path, const std::string& remote_path,
                              const TransferProgress& progress = {});
    RemoteResult<void> make_directory(const std::string& path);
    RemoteResult<void> remove_file(const std::string& path);
    // The folder must be empty.
    RemoteResult<void> remove_directory(const std::string& path);
    // Without `replace` an entry at `to` is never replaced: SFTP servers refuse, and for
    // FTP, whose servers mostly replace, `to` is looked up first. With `replace` an entry
    // at `to` is replaced; where the server will not rename over it, the old entry is
    // renamed aside first and removed afterwards, so `to` never names a partial file.
    RemoteResult<void> rename(const std::string& from, const std::string& to, bool replace = false);

    // The UI supplies the question; without one an unknown host key is refused.
    void set_host_key_question(HostKeyQuestion question);
    // The UI supplies the question; without one a key with a passphrase is skipped.
    void set_passphrase_question(PassphraseQuestion question);
    // OpenSSH known-hosts file; defaults to $HOME/.ssh/known_hosts.
    void set_known_hosts_file(std::string path);
    // The TLS certificates accepted for FTPS servers; defaults to
    // $HOME/.qvl/known_certificates. Asked through the host-key question.
    void set_known_certificates_file(std::string path);
    // Listings that tell a link from what it leads to, at some cost: over FTP, LIST
    // instead of MLSD. For walks that must never enter a link (removals). Set before
    // connect().
    void set_list_links_exactly(bool exactly) { list_links_exactly_ = exactly; }

    // The one call that may come from another thread: ends the connect or operation
    // in progress at once by shutting its sockets down; it fails as "cancelled",
    // without a diagnostic line. The next operation starts afresh: FTP opens a new
    // control connection by itself, an SFTP session is lost (connect() again).
    void abort() noexcept;

    ConnectionInfo info;
    std::unique_ptr<RemoteSession> connection;
    bool connected = false;
    std::string type;

private:
    std::unique_ptr<RemoteSession> open_session() const;
    std::string known_hosts_file() const;
    void succeeded();
    // Records a failure that prints nothing (not connected, cancelled).
    qvl::Failure<RemoteError> quiet_failure(std::string description, bool connection_lost);
    // Records and prints a failure; `prefix` begins the diagnostic line. The one place
    // a failed remote call is reported.
    qvl::Failure<RemoteError> failed(const char* prefix, std::string description);
    // Runs `operation` on the open session, turning its failures into a diagnostic line
    // and a failed result.
    template <typename Operation>
    auto attempt(const char* prefix, Operation&& operation)
        -> RemoteResult<std::invoke_result_t<Operation, RemoteSession&>>;

    std::string last_error_;
    bool connection_lost_ = false;

    HostKeyQuestion host_key_question_;
    PassphraseQuestion passphrase_question_;
    std::string known_hosts_file_;
    std::string known_certificates_file_;
    bool list_links_exactly_ = false;
    const std::shared_ptr<qvl::ConnectionAbort> abort_ = std::make_shared<qvl::ConnectionAbort>();
};
