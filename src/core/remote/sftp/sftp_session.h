#pragma once
// An SFTP session over libssh: the SSH connection (~/.ssh/config applied, host key
// checked against an OpenSSH known-hosts file, keys, keyboard-interactive or password
// login) and the SFTP channel on it. Closing the session also ends the SSH connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/remote/c_handles.h"
#include "core/remote/connection_abort.h"
#include "core/remote/remote_session.h"

namespace qvl {

class StallGuard;

// What the session needs besides the host (which may be an alias of ~/.ssh/config).
struct SftpLogin {
    // Absent or 22: the port ~/.ssh/config gives for the host, else 22.
    std::optional<long long> port;
    // Empty: the user ~/.ssh/config gives, else libssh's default (the local user).
    std::string username;
    std::string password;  // empty: keys only
    std::string key_file;  // tried before the identity files of ~/.ssh when given
    std::string known_hosts_file;
    HostKeyQuestion host_key_question;
    PassphraseQuestion passphrase_question;
    RemoteTimeouts timeouts = remote_timeouts();
    // Ends the connection, or any call on it, at once from another thread; may be empty.
    std::shared_ptr<ConnectionAbort> abort;
};

class SftpSession final : public RemoteSession {
public:
    // Connects, checks the host key, logs in and opens SFTP; throws
    // std::runtime_error with the failure's description. The TCP connection is made
    // here, so `login.abort` ends it at any step, and handed to libssh; only where
    // ~/.ssh/config gives the host a ProxyCommand or ProxyJump does libssh connect.
    SftpSession(const std::string& host, const SftpLogin& login);
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    std::vector<FileInfo> list(const std::string& path) override;
    // The canonical path (realpath).
    std::string folder_identity(const std::string& path) override;
    std::string home_directory() override;
    RemoteEntryStatus stat(const std::string& path) override;
    std::uint64_t download(const std::string& remote_path, int local_fd, const TransferProgress& progress) override;
    // Creates the remote file exclusively (SSH_FXF_EXCL): an existing one is not touched.
    void upload(int local_fd, std::uint64_t size, unsigned mode, const std::string& remote_path,
                const TransferProgress& progress) override;
    // `local_fd` is cut to `offset` bytes first and the rest written after them, so it
    // holds exactly the bytes returned.
    std::uint64_t download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                const TransferProgress& progress) override;
    // Offset 0 creates or empties the remote file; otherwise it is opened without either
    // and written from `offset` on.
    void upload_from(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                     const TransferProgress& progress) override;
    std::string read_range(const std::string& remote_path, ByteRange range) override;
    // sftp_fstat on the written handle before its close.
    std::optional<std::uint64_t> uploaded_size() const override { return uploaded_size_; }
    // None: OpenSSH's server computes no digests, and this libssh has no public call for
    // the "check-file" extension other servers offer.
    void make_directory(const std::string& path) override;
    void remove_file(const std::string& path) override;
    void remove_directory(const std::string& path) override;
    // SFTP version 3 servers refuse to rename onto an existing entry.
    void rename(const std::string& from, const std::string& to) override;
    // setstat with the permissions alone; the server follows a link.
    void set_permissions(const std::string& path, unsigned mode) override;
    bool broken() const noexcept override;
    void close() noexcept override;
    // Lets `abort` end a blocked call by shutting the connection's socket down.
    void watch_socket(std::shared_ptr<ConnectionAbort> abort);

    // Bytes asked for per read request, read requests kept in flight (so a download
    // does not wait one round trip per chunk), and bytes sent per write request.
    static constexpr std::uint32_t read_chunk = 64 * 1024;
    static constexpr std::size_t reads_in_flight = 16;
    static constexpr std::size_t write_chunk = 64 * 1024;
    // Each write waits for its answer, so fewer, larger writes go faster. OpenSSH
    // servers that state their limits (limits@openssh.com) take writes of this size.
    static constexpr std::size_t large_write_chunk = 255 * 1024;
    // Round trips a listing spends on finding what its links lead to (a stat each, and
    // a readlink for a link to a folder): a folder of nothing but links is listed in
    // bounded time, its links beyond the bound shown as links, unresolved.
    static constexpr std::size_t max_link_requests = 1000;

private:
    // Opens the TCP connection with connect_tcp, watched by `abort`, and has libssh
    // speak SSH over it; libssh's own connect where a proxy is configured.
    void connect(const std::string& config_text, const std::string& host, const SftpLogin& login);
    // Reads the remote file from `start` on into `local_fd` at the same offsets.
    std::uint64_t fetch(const std::string& remote_path, int local_fd, std::uint64_t start,
                        const TransferProgress& progress);
    // Writes bytes [offset, size) of `local_fd` to the open remote file at the same offsets.
    void send_file(sftp_file file, int local_fd, std::uint64_t size, std::uint64_t offset,
                   const TransferProgress& progress, const std::string& what, StallGuard& guard);
    // send_file(), then the close the server confirms, the local file's times, and the
    // final progress.
    void send_whole_file(SftpFilePtr file, int local_fd, std::uint64_t size, std::uint64_t offset,
                         const std::string& remote_path, const TransferProgress& progress, const std::string& what,
                         StallGuard& guard);
    void verify_host_key(const std::string& host, const std::string& known_hosts_file,
                         const HostKeyQuestion& host_key_question);
    [[noreturn]] void fail_sftp(const std::string& what);
    // Gives the uploaded file the local file's access and modification times, where
    // the server allows it.
    void keep_local_times(int local_fd, const std::string& remote_path);
    // Runs `work` with a StallGuard on the connection, after checking `path`; a guard
    // that fires turns the failure into "{what}: the server did not answer ...".
    template <typename Work>
    auto guarded(const std::string& path, const std::string& what, Work&& work);

    // Outlives the SSH connection, so the descriptor it watches is never reused.
    std::unique_ptr<ConnectionAbort::WatchedCopy> watched_;
    // Declared first so that it is destroyed last: the SFTP session lives on it.
    SshSessionPtr ssh_;
    SftpSessionPtr sftp_;
    std::chrono::milliseconds idle_timeout_;
    bool broken_ = false;
    std::size_t write_size_ = write_chunk;
    std::optional<std::uint64_t> uploaded_size_;
};

} // namespace qvl
