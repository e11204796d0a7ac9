#pragma once
// Remote connections: the process-wide REMOTE_SUPPORT flag, the ConnectionInfo record
// and RemoteConnection, which opens one FTP (libcurl) or SFTP (libssh) session, lists
// remote folders into FileInfo records and Listings, transfers and manages files, and
// closes the session again. The password is kept in memory only and never appears in
// any output.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/remote/connection_abort.h"
#include "core/listing/file_info.h"
#include "core/listing/listing.h"
#include "core/remote/remote_protocol.h"
#include "core/remote/remote_session.h"
#include "core/platform/result.h"
#include "core/remote/connection_info.h"

// Set once at start-up by the remote-support probe, read-only afterwards.
extern bool REMOTE_SUPPORT;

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

namespace qvl {
// The passphrase question of connections that were given none of their own, so a
// transfer job's connection asks as the panel's does. The application sets it once
// (the window's masked prompt) and clears it when the window goes; any thread may ask.
void set_default_passphrase_question(PassphraseQuestion question);
PassphraseQuestion default_passphrase_question();
} // namespace qvl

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
    // FTPS: connects, checks the server's certificate as open() would (asking the
    // host-key question about one not vouched for or changed, and recording the one the
    // user trusts) and ends the connection before the login, so no password is needed
    // or sent. Fails as open() would; an open session stays as it is. Other protocols
    // have no certificate: nothing to do.
    RemoteResult<void> check_certificate();
    // open() as a plain true/false, and list() as a plain list, empty after a failure.
    bool connect();
    void disconnect();
    // The entries of the folder `path` in the order the server sent them, without "."
    // and ".." (the session leaves them out): what a walk over the server's folders reads.
    RemoteResult<std::vector<FileInfo>> list(const std::string& path);
    std::vector<FileInfo> list_directory(const std::string& path = "/");
    // The folder as a panel shows it: list() put in listing order, the order of a local
    // folder's listing, or its failure.
    qvl::Listing<FileInfo> listing(const std::string& path);

    // The description of the last call's failure, empty after a success: what connect()
    // and list_directory(), which give no error of their own, failed with.
    const std::string& last_error() const { return last_error_; }
    // The last call's failure broke the connection or found it broken.
    bool connection_lost() const { return connection_lost_; }

    // What the folder `path` is, the same text for every path that leads to it: SFTP its
    // canonical path; FTP the MLST "unique" fact where the server offers it, else the
    // working directory (PWD) after CWD into it. Empty when the server cannot tell.
    RemoteResult<std::string> folder_identity(const std::string& path);
    // FTP: a listing since open() may have left out entries whose names begin with a
    // dot (the server refused "LIST -a").
    bool listings_may_hide_entries() const;

    // FTP: the server's working directory after login (PWD), "/" when it does not say.
    // SFTP: the canonical form of ".".
    RemoteResult<std::string> home_directory();
    // FTP: one MLST where the server offers it; otherwise (or for an entry MLST cannot
    // type) SIZE and MDTM on the path, and CWD into it when it is no file, so a folder
    // has no size or time. SFTP: the status with links followed.
    RemoteResult<RemoteEntryStatus> stat(const std::string& path);
    // Both write to exactly the path given and create the file there: download refuses
    // a local path that exists, SFTP upload a remote one (FTP cannot tell and replaces).
    // Binary, streamed in chunks, bounded by the idle time-out. A transfer that fails or
    // is cancelled removes the partial file it made. SFTP upload writes beside the path
    // under a temporary name that takes the path once complete, so even a dropped
    // connection, which can remove nothing, leaves no partial file under the path
    // (unless the path is itself a temporary name, is_temporary_name).
    RemoteResult<void> download(const std::string& remote_path, const std::string& local_path,
                                const TransferProgress& progress = {});
    RemoteResult<void> upload(const std::string& local_path, const std::string& remote_path,
                              const TransferProgress& progress = {});
    // The session's resumable transfers, read_range() and digests (see RemoteSession):
    // unlike download() and upload() they leave a partial file where it is, for a
    // later call to go on from.
    RemoteResult<std::uint64_t> download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                              const TransferProgress& progress = {});
    RemoteResult<void> upload_from(int local_fd, std::uint64_t size, std::uint64_t offset,
                                   const std::string& remote_path, const TransferProgress& progress = {});
    RemoteResult<std::string> read_range(const std::string& remote_path, ByteRange range);
    // Empty while not connected.
    std::vector<std::string> digest_algorithms();
    RemoteResult<std::optional<RemoteDigest>> digest(const std::string& remote_path, const std::string& algorithm,
                                                     std::optional<ByteRange> range = std::nullopt);
    RemoteResult<void> make_directory(const std::string& path);
    RemoteResult<void> remove_file(const std::string& path);
    // The folder must be empty.
    RemoteResult<void> remove_directory(const std::string& path);
    // Without `replace` an entry at `to` is never replaced: SFTP servers refuse, and for
    // FTP, whose servers mostly replace, `to` is looked up first. With `replace` an entry
    // at `to` is replaced; where the server will not rename over it, the old entry is
    // renamed aside first and removed afterwards, so `to` never names a partial file.
    RemoteResult<void> rename(const std::string& from, const std::string& to, bool replace = false);
    // The permission, set-id and sticky bits of `path` set to `mode`, and whether the
    // server can do that at all (see RemoteSession).
    RemoteResult<void> set_permissions(const std::string& path, unsigned mode);
    RemoteResult<std::optional<std::string>> permissions_refusal();

    // The UI supplies the question; without one an unknown host key or a certificate
    // not vouched for is refused.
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
    // FTP: list with "LIST -a" where LIST is used, for walks that must see every entry.
    // Set before connect().
    void set_list_hidden_entries(bool hidden) { list_hidden_entries_ = hidden; }

    // The one call that may come from another thread: ends the connect or operation
    // in progress at once by shutting its sockets down; it fails as "cancelled",
    // without a diagnostic line. The abort stays in force, so one that lands just
    // before a call begins ends that call rather than being lost: every call fails as
    // "cancelled" until resume() or disconnect(). The operation after that starts
    // afresh: FTP opens a new control connection by itself, an SFTP session is lost
    // (connect() again).
    void abort() noexcept;
    // Lets calls run again after abort(). Called by the thread that makes the calls.
    void resume() noexcept;

    // The record the object was built from.
    const ConnectionInfo& info() const { return info_; }
    // The open protocol object; none before the first connect() and after disconnect().
    const RemoteSession* connection() const { return connection_.get(); }
    bool connected() const { return connected_; }
    // The record's `type`, "ftp" when it has none; fixed when the object is built.
    const std::string& type() const { return type_; }
    // The protocol that `type` names; none for a type that names no protocol, which
    // connect() refuses.
    std::optional<qvl::RemoteProtocol> protocol() const { return protocol_; }

private:
    std::unique_ptr<RemoteSession> open_session(bool certificate_only = false) const;
    // Runs `opening`, which opens a session, with the checks and the failure report that
    // every opening shares.
    template <typename Opening>
    RemoteResult<void> opening_session(Opening&& opening);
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

    const ConnectionInfo info_;
    const std::string type_;
    const std::optional<qvl::RemoteProtocol> protocol_;
    std::unique_ptr<RemoteSession> connection_;
    bool connected_ = false;

    std::string last_error_;
    bool connection_lost_ = false;

    HostKeyQuestion host_key_question_;
    PassphraseQuestion passphrase_question_;
    std::string known_hosts_file_;
    std::string known_certificates_file_;
    bool list_links_exactly_ = false;
    bool list_hidden_entries_ = false;
    const std::shared_ptr<qvl::ConnectionAbort> abort_ = std::make_shared<qvl::ConnectionAbort>();
};
