#pragma once
// An SFTP session over libssh: the SSH connection (host key checked against an
// OpenSSH known-hosts file, password or keyboard-interactive login) and the SFTP
// channel on it. Closing the session also ends the SSH connection.

#include <string>
#include <vector>

#include "core/c_handles.h"
#include "core/remote_connection.h"

namespace qvl {

class SftpSession final : public RemoteSession {
public:
    // Connects, checks the host key, logs in and opens SFTP; throws
    // std::runtime_error with the failure's description.
    SftpSession(const std::string& host, long port, const std::string& username, const std::string& password,
                    const std::string& known_hosts_file, const HostKeyQuestion& host_key_question);
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    std::vector<FileInfo> list(const std::string& path) override;
    void close() noexcept override;

private:
    void verify_host_key(const std::string& host, const std::string& known_hosts_file,
                         const HostKeyQuestion& host_key_question);
    void authenticate(const std::string& password);
    [[noreturn]] void fail_sftp(const std::string& what) const;

    // Declared first so that it is destroyed last: the SFTP session lives on it.
    SshSessionPtr ssh_;
    SftpSessionPtr sftp_;
};

} // namespace qvl
