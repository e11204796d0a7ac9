#pragma once
// Remote connections: the process-wide REMOTE_SUPPORT flag, the ConnectionInfo record
// and RemoteConnection, which opens one FTP (libcurl) or SFTP (libssh) session, lists
// remote folders into FileInfo records and closes the session again. The password is
// kept in memory only and never appears in any output.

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

// The open protocol object: an FTP control connection or an SFTP session.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;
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
    HostKeyQuestion host_key_question_;
    std::string known_hosts_file_;
};
