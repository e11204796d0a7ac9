#pragma once
// Remote connections: the process-wide REMOTE_SUPPORT flag, the ConnectionInfo record
// and RemoteConnection, which opens one FTP (libcurl) or SFTP (libssh) session, lists
// remote folders into FileInfo records and closes the session again. The password is
// kept in memory only and never appears in any output.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_manager.h"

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
};

// Asked when a server's host key is not yet known: host name and "SHA256:..."
// fingerprint. True accepts and records the key.
using HostKeyQuestion = std::function<bool(const std::string& host, const std::string& fingerprint)>;

// The open protocol object: an FTP client with its control connection, or an SFTP
// session together with the SSH connection that carries it. Both throw
// std::runtime_error with the failure's own description.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    // The entries of the remote folder `path`, in the order the server sends them.
    virtual std::vector<FileInfo> list(const std::string& path) = 0;
    // Ends the session politely; failures are ignored.
    virtual void close() noexcept = 0;
};

class RemoteConnection {
public:
    explicit RemoteConnection(ConnectionInfo connection_info);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    bool connect();
    void disconnect();
    std::vector<FileInfo> list_directory(const std::string& path = "/");

    // The UI supplies the question; without one an unknown host key is refused.
    void set_host_key_question(HostKeyQuestion question);
    // OpenSSH known-hosts file; defaults to $HOME/.ssh/known_hosts.
    void set_known_hosts_file(std::string path);

    ConnectionInfo info;
    std::unique_ptr<RemoteSession> connection;
    bool connected = false;
    std::string type;

private:
    std::unique_ptr<RemoteSession> open_session() const;
    std::string known_hosts_file() const;

    HostKeyQuestion host_key_question_;
    std::string known_hosts_file_;
};
