#include "core/remote/sftp/sftp_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/platform/diagnostics.h"
#include "core/listing/permissions_text.h"
#include "core/remote/remote_error.h"
#include "core/remote/sftp/sftp_entry.h"
#include "core/remote/sftp/ssh_auth.h"
#include "core/remote/sftp/ssh_config.h"
#include "core/remote/stall_guard.h"
#include "core/remote/tcp_connect.h"

namespace qvl {
namespace {

// A bound on what a hostile server can make the client hold in memory.
constexpr std::size_t max_listing_entries = 4'000'000;

void initialise_ssh()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

std::string sftp_status_text(int code)
{
    switch (code) {
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file or directory";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "the server reported a failure";
    case SSH_FX_BAD_MESSAGE: return "bad message";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "operation not supported by the server";
    case SSH_FX_INVALID_HANDLE: return "invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "no such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case SSH_FX_WRITE_PROTECT: return "write protected";
    case SSH_FX_NO_MEDIA: return "no media";
    default: return "SFTP error " + std::to_string(code);
    }
}

std::string ssh_error_text(ssh_session session)
{
    const char* text = ssh_get_error(session);
    return text && *text ? text : "unknown error";
}

void set_timeout(ssh_session session, std::chrono::milliseconds span)
{
    long seconds = static_cast<long>(span.count() / 1000);
    long microseconds = static_cast<long>(span.count() % 1000) * 1000;
    if (seconds == 0 && microseconds == 0)
        microseconds = 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
}

// "SHA256:" and the unpadded base64 of the key's SHA-256, as ssh-keygen -l shows it.
std::string server_fingerprint(ssh_session session)
{
    ssh_key raw_key = nullptr;
    if (ssh_get_server_publickey(session, &raw_key) != SSH_OK)
        throw std::runtime_error("could not read the server's host key: " + ssh_error_text(session));
    const SshKeyPtr key(raw_key);
    unsigned char* raw_hash = nullptr;
    std::size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &raw_hash, &length) != 0)
        throw std::runtime_error("could not hash the server's host key");
    const SshHashPtr hash(raw_hash);
    const SshCStringPtr text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), length));
    if (!text)
        throw std::runtime_error("could not hash the server's host key");
    return text.get();
}

// The known-hosts folder (~/.ssh) is private to its user, as OpenSSH makes it.
void make_private_parent(const std::string& file)
{
    const auto parent = std::filesystem::path(file).parent_path();
    std::error_code error;
    if (parent.empty() || std::filesystem::exists(parent, error))
        return;
    std::filesystem::create_directories(parent, error);
    if (error)
        throw std::runtime_error("could not create " + parent.string() + ": " + error.message());
    ::chmod(parent.c_str(), 0700);
}

SftpEntryAttributes entry_attributes(const sftp_attributes_struct& attributes)
{
    SftpEntryAttributes entry;
    entry.name = attributes.name ? attributes.name : "";
    if (attributes.flags & SSH_FILEXFER_ATTR_SIZE)
        entry.size = attributes.size;
    if (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        entry.mode = attributes.permissions;
    if (attributes.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        entry.modified = attributes.mtime;
    else if (attributes.flags & SSH_FILEXFER_ATTR_MODIFYTIME)
        entry.modified = attributes.mtime64;
    return entry;
}

std::string no_answer_text(std::chrono::milliseconds span)
{
    const std::string amount = span.count() % 1000 == 0 ? std::to_string(span.count() / 1000) + " seconds"
                                                        : std::to_string(span.count()) + " milliseconds";
    return "the server did not answer within " + amount;
}

bool has_nul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

bool is_folder(const sftp_attributes_struct& attributes)
{
    if (attributes.type == SSH_FILEXFER_TYPE_DIRECTORY)
        return true;
    return (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (attributes.permissions & S_IFMT) == S_IFDIR;
}

bool is_link(const sftp_attributes_struct& attributes)
{
    if (attributes.type == SSH_FILEXFER_TYPE_SYMLINK)
        return true;
    return (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (attributes.permissions & S_IFMT) == S_IFLNK;
}

bool is_missing(int code)
{
    return code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH;
}

// OpenSSH's server answers "bad message" for a name or a path longer than the file
// system takes (ENAMETOOLONG); when `path` is that long, this says so instead.
std::optional<std::string> too_long(std::string_view path)
{
    constexpr std::size_t usual_name_max = 255;
    constexpr std::size_t usual_path_max = 4096;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash - start > usual_name_max)
            return "the name is too long (" + std::to_string(slash - start) + " bytes; file systems take "
                + std::to_string(usual_name_max) + " at most)";
        start = slash + 1;
    }
    if (path.size() >= usual_path_max)
        return "the path is too long (" + std::to_string(path.size()) + " bytes; file systems take "
            + std::to_string(usual_path_max - 1) + " at most)";
    return std::nullopt;
}

} // namespace

SftpSession::SftpSession(const std::string& host, const SftpLogin& login)
    : idle_timeout_(login.timeouts.idle)
{
    initialise_ssh();
    // libssh would read "user@host" as a user name, and NUL would cut any text short.
    if (has_nul(host) || host.find('@') != std::string::npos)
        throw std::runtime_error("invalid host name \"" + host + "\"");
    if (has_nul(login.username))
        throw std::runtime_error("the user name contains a NUL character");
    if (has_nul(login.password))
        throw std::runtime_error("the password contains a NUL character");
    if (has_nul(login.key_file))
        throw std::runtime_error("the key file name contains a NUL character");

    ssh_.reset(ssh_new());
    if (!ssh_)
        throw std::runtime_error("could not create an SSH client");
    ssh_session session = ssh_.get();

    int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // ~/.ssh/config is applied below, on purpose and for this host alone; the system-wide
    // file is not read, since this libssh lets a later file override an earlier one.
    bool process_config = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    if (ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK)
        throw std::runtime_error("invalid host name \"" + host + "\"");
    const std::string ssh_directory = user_ssh_directory();
    const std::string ssh_config = apply_user_ssh_config(session, ssh_directory);
    // What the record says wins over the file, as ssh's command line does; the port
    // only when it is not the protocol's default, which the dialog always proposes.
    if (login.port && *login.port != 22) {
        unsigned int port_number = static_cast<unsigned int>(*login.port);
        ssh_options_set(session, SSH_OPTIONS_PORT, &port_number);
    }
    if (!login.username.empty() && ssh_options_set(session, SSH_OPTIONS_USER, login.username.c_str()) != SSH_OK)
        throw std::runtime_error("invalid user name");
    if (!login.key_file.empty())
        ssh_options_set(session, SSH_OPTIONS_IDENTITY, login.key_file.c_str());
    if (!login.known_hosts_file.empty())
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, login.known_hosts_file.c_str());
    // Each SFTP write waits for its answer; with Nagle's algorithm the last segment of a
    // request waits for the peer's delayed acknowledgement first, some 40 ms a request.
    int no_delay = 1;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay);
    set_timeout(session, login.timeouts.connect);

    connect(ssh_config, host, login);
    verify_host_key(host, login.known_hosts_file, login.host_key_question);

    // From here on the server alone decides how long things take; the host-key
    // question above waits for the user and is not bounded.
    set_timeout(session, idle_timeout_);
    // Login waits are bounded by libssh's own time-out; a stall guard here would also
    // count the time the user takes to type a key's passphrase.
    SshCredentials credentials;
    credentials.password = login.password;
    credentials.identities_only = identities_only(ssh_config, host);
    credentials.passphrase_question = login.passphrase_question;
    authenticate_ssh_user(session, credentials);

    StallGuard guard(ssh_get_fd(session), idle_timeout_);
    try {
        sftp_.reset(sftp_new(session));
        if (!sftp_)
            throw std::runtime_error("could not open an SFTP channel: " + ssh_error_text(session));
        if (sftp_init(sftp_.get()) != SSH_OK)
            fail_sftp("the server refused the SFTP subsystem");
        if (sftp_extension_supported(sftp_.get(), "limits@openssh.com", "1"))
            write_size_ = large_write_chunk;
    } catch (const std::runtime_error&) {
        if (guard.fired())
            throw std::runtime_error(no_answer_text(idle_timeout_));
        throw;
    }
}

void SftpSession::connect(const std::string& config_text, const std::string& host, const SftpLogin& login)
{
    ssh_session session = ssh_.get();
    char* proxy_command = nullptr;
    const bool libssh_proxy = ssh_options_get(session, SSH_OPTIONS_PROXYCOMMAND, &proxy_command) == SSH_OK
        && proxy_command && *proxy_command;
    ssh_string_free_char(proxy_command);
    if (libssh_proxy || uses_proxy(config_text, host)) {
        // The proxy program makes the connection; an abort reaches it only once it is made.
        if (ssh_connect(session) != SSH_OK)
            throw std::runtime_error(ssh_error_text(session));
        if (login.abort)
            watch_socket(login.abort);
        return;
    }
    // Where ~/.ssh/config leads the alias (HostName, Port), with the record's port applied.
    char* raw_name = nullptr;
    if (ssh_options_get(session, SSH_OPTIONS_HOST, &raw_name) != SSH_OK || !raw_name)
        throw std::runtime_error("invalid host name \"" + host + "\"");
    const std::string host_name = raw_name;
    ssh_string_free_char(raw_name);
    unsigned int port = 22;
    ssh_options_get_port(session, &port);

    // An abort of its own when the caller gives none, so the connect is still bounded.
    const auto abort = login.abort ? login.abort : std::make_shared<ConnectionAbort>();
    auto connected = connect_tcp(host_name, static_cast<int>(port), login.timeouts.connect, *abort);
    if (!connected)
        throw std::runtime_error(connected.error().description);
    platform::UniqueFd fd = std::move(*connected);
    // libssh sets TCP_NODELAY (SSH_OPTIONS_NODELAY above) only on sockets it opens.
    int no_delay = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    // Watched before the SSH handshake starts, so an abort cuts the handshake too.
    if (login.abort)
        watched_ = std::make_unique<ConnectionAbort::WatchedCopy>(login.abort, fd.get());
    socket_t raw = fd.get();
    if (ssh_options_set(session, SSH_OPTIONS_FD, &raw) != SSH_OK)
        throw std::runtime_error("could not hand the connection to the SSH client: " + ssh_error_text(session));
    const int result = ssh_connect(session);
    // From the moment libssh takes the socket on, it closes it (at disconnect or free);
    // until then it is still ours.
    if (ssh_get_fd(session) == raw)
        fd.release();
    if (result != SSH_OK)
        throw std::runtime_error(ssh_error_text(session));
}

void SftpSession::verify_host_key(const std::string& host, const std::string& known_hosts_file,
                                  const HostKeyQuestion& host_key_question)
{
    ssh_session session = ssh_.get();
    const std::string store = known_hosts_file.empty() ? "the known-hosts file" : known_hosts_file;
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
        throw std::runtime_error("host key for " + host + " has changed: the server offers "
                                 + server_fingerprint(session) + ", which is not the key recorded in " + store
                                 + "; someone may be intercepting the connection, so it is refused");
    case SSH_KNOWN_HOSTS_OTHER:
        throw std::runtime_error("host key for " + host + " does not match: " + store
                                 + " records only a key of another type for this host, and the server offers "
                                 + server_fingerprint(session) + "; the connection is refused");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    default:
        throw std::runtime_error("could not check the host key of " + host + ": " + ssh_error_text(session));
    }

    const std::string fingerprint = server_fingerprint(session);
    PeerIdentity peer;
    peer.host = host;
    peer.fingerprint = fingerprint;
    if (!host_key_question || !host_key_question(peer))
        throw std::runtime_error("host key for " + host + " (" + fingerprint
                                 + ") is not known and was not accepted");
    if (!known_hosts_file.empty())
        make_private_parent(known_hosts_file);
    if (ssh_session_update_known_hosts(session) != SSH_OK)
        throw std::runtime_error("could not record the host key of " + host + " in " + store + ": "
                                 + ssh_error_text(session));
}

template <typename Work>
auto SftpSession::guarded(const std::string& path, const std::string& what, Work&& work)
{
    if (!sftp_)
        throw std::runtime_error("the SFTP session is closed");
    if (has_nul(path))
        throw std::runtime_error("the path contains a NUL character");
    sftp_.get()->errnum = SSH_FX_OK;
    // Declared before any handle that `work` opens: closing one waits for the server too.
    StallGuard guard(ssh_get_fd(ssh_.get()), idle_timeout_);
    try {
        return work(guard);
    } catch (const TransferCancelled&) {
        throw;
    } catch (const std::runtime_error&) {
        if (guard.fired()) {
            broken_ = true;
            throw std::runtime_error(what + ": " + no_answer_text(idle_timeout_));
        }
        if (sftp_get_error(sftp_.get()) == SSH_FX_BAD_MESSAGE)
            if (const auto reason = too_long(path))
                throw std::runtime_error(what + ": " + *reason);
        throw;
    }
}

std::vector<FileInfo> SftpSession::list(const std::string& path)
{
    return guarded(path, "cannot read " + path, [&](StallGuard& guard) {
        const SftpDirPtr dir(sftp_opendir(sftp_.get(), path.c_str()));
        if (!dir)
            fail_sftp("cannot open " + path);

        std::vector<FileInfo> entries;
        std::vector<std::size_t> links;
        while (true) {
            const SftpAttributesPtr attributes(sftp_readdir(sftp_.get(), dir.get()));
            guard.progress();
            if (!attributes) {
                if (sftp_dir_eof(dir.get()))
                    break;
                fail_sftp("cannot read " + path);
            }
            if (entries.size() == max_listing_entries)
                throw std::runtime_error("the listing has more than " + std::to_string(max_listing_entries)
                                         + " entries");
            const std::string_view name = attributes->name ? attributes->name : "";
            if (is_folder_itself_or_parent(name))
                continue;
            if (is_link(*attributes))
                links.push_back(entries.size());
            entries.push_back(sftp_file_info(path, entry_attributes(*attributes)));
        }
        // A link counts as what it leads to, as in the local listing: a link to a folder
        // is a folder the panel can enter. A link that leads nowhere keeps its own. A
        // link to a folder also keeps where it points, so that a walk can refuse to
        // follow it back into a folder above it and a removal takes only the link.
        // Each question is a round trip of its own (libssh asks one at a time), so a
        // listing asks at most max_link_requests: links beyond stay as listed.
        std::size_t requests = 0;
        for (const std::size_t index : links) {
            FileInfo& entry = entries[index];
            entry.is_link = true;
            // Its permissions read "l" and its own bits, as an FTP listing shows them.
            std::string own_bits = permissions_text(entry);
            if (own_bits.size() == 10)
                own_bits[0] = 'l';
            entry.permissions = own_bits;
            // A link to a folder takes two questions: both fit, or neither is asked.
            if (requests + 2 > max_link_requests)
                continue;
            ++requests;
            const SftpAttributesPtr target(sftp_stat(sftp_.get(), entry.path.c_str()));
            guard.progress();
            if (!target) {
                if (!ssh_is_connected(ssh_.get()))
                    fail_sftp("cannot read " + path);
                continue;
            }
            SftpEntryAttributes followed = entry_attributes(*target);
            followed.name = entry.name;
            entry = sftp_file_info(path, followed);
            entry.is_link = true;
            entry.permissions = std::move(own_bits);
            if (!entry.is_dir)
                continue;
            ++requests;
            const SshCStringPtr points_to(sftp_readlink(sftp_.get(), entry.path.c_str()));
            guard.progress();
            if (points_to)
                entry.link_target = points_to.get();
            else if (!ssh_is_connected(ssh_.get()))
                fail_sftp("cannot read " + path);
        }
        return entries;
    });
}

std::string SftpSession::home_directory()
{
    const std::string what = "cannot find the home folder";
    return guarded(".", what, [&](StallGuard&) {
        const SshCStringPtr path(sftp_canonicalize_path(sftp_.get(), "."));
        if (!path)
            fail_sftp(what);
        return std::string(path.get());
    });
}

// The server's realpath follows every link on the way.
std::string SftpSession::folder_identity(const std::string& path)
{
    const std::string what = "cannot resolve " + path;
    return guarded(path, what, [&](StallGuard&) {
        const SshCStringPtr canonical(sftp_canonicalize_path(sftp_.get(), path.c_str()));
        if (!canonical)
            fail_sftp(what);
        return std::string(canonical.get());
    });
}

RemoteEntryStatus SftpSession::stat(const std::string& path)
{
    const std::string what = "cannot read the status of " + path;
    return guarded(path, what, [&](StallGuard&) {
        RemoteEntryStatus status;
        const SftpAttributesPtr attributes(sftp_stat(sftp_.get(), path.c_str()));
        if (!attributes) {
            if (is_missing(sftp_get_error(sftp_.get())))
                return status;
            fail_sftp(what);
        }
        status.exists = true;
        status.is_dir = is_folder(*attributes);
        if (!status.is_dir && (attributes->flags & SSH_FILEXFER_ATTR_SIZE))
            status.size = attributes->size;
        if ((attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) && attributes->mtime != 0)
            status.modified = attributes->mtime;
        return status;
    });
}

std::uint64_t SftpSession::download(const std::string& remote_path, int local_fd, const TransferProgress& progress)
{
    return fetch(remote_path, local_fd, 0, progress);
}

std::uint64_t SftpSession::download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                         const TransferProgress& progress)
{
    // Whatever lies beyond the bytes being resumed is not the remote file's.
    if (offset > 0 && ::ftruncate(local_fd, static_cast<off_t>(offset)) != 0)
        throw std::runtime_error("cannot download " + remote_path + ": the local file: " + errno_text(errno));
    return fetch(remote_path, local_fd, offset, progress);
}

std::uint64_t SftpSession::fetch(const std::string& remote_path, int local_fd, std::uint64_t start,
                                 const TransferProgress& progress)
{
    const std::string what = "cannot download " + remote_path;
    return guarded(remote_path, what, [&](StallGuard& guard) {
        SftpFilePtr file(sftp_open(sftp_.get(), remote_path.c_str(), O_RDONLY, 0));
        if (!file)
            fail_sftp(what);
        std::optional<std::uint64_t> announced;
        std::optional<timespec> server_times[2];  // access, modification
        if (const SftpAttributesPtr attributes(sftp_fstat(file.get())); attributes) {
            if (is_folder(*attributes))
                throw std::runtime_error(what + ": it is a folder");
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
                announced = attributes->size;
            if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) {
                server_times[0] = timespec{static_cast<time_t>(attributes->atime), 0};
                server_times[1] = timespec{static_cast<time_t>(attributes->mtime), 0};
            }
        }

        // Requests go out ahead of the answers; each answer is written at its own
        // offset, so a short answer only needs its rest asked for again.
        struct Request {
            std::uint32_t id;
            std::uint64_t offset;
            std::uint32_t length;
        };
        if (announced && start > *announced)
            throw std::runtime_error(what + ": the remote file is shorter than the " + std::to_string(start)
                                     + " bytes held already");
        std::deque<Request> pending;
        const auto buffer = std::make_unique<char[]>(read_chunk);
        std::uint64_t next_offset = start;
        std::uint64_t bytes = start; // the file's bytes held locally
        bool at_end = false;
        const auto ask = [&](std::uint64_t offset, std::uint32_t length) {
            // libssh reads at the handle's offset; seeking also clears its end-of-file mark.
            sftp_seek64(file.get(), offset);
            const int id = sftp_async_read_begin(file.get(), length);
            if (id < 0)
                fail_sftp(what);
            pending.push_back({static_cast<std::uint32_t>(id), offset, length});
        };
        try {
            for (;;) {
                // Past what the file is known to hold, one request finds its end (or
                // that it grew); a small file does not make the server answer sixteen.
                const std::uint64_t known_end = std::max<std::uint64_t>(announced.value_or(UINT64_MAX), bytes);
                while (!at_end && pending.size() < reads_in_flight && next_offset <= known_end) {
                    // Requests end at the announced size, so that the one asking past it
                    // (which finds the end, or that the file grew) goes out with them
                    // instead of one round trip later.
                    const std::uint64_t left = known_end - next_offset;
                    const auto length = static_cast<std::uint32_t>(
                        announced && left > 0 ? std::min<std::uint64_t>(read_chunk, left) : read_chunk);
                    ask(next_offset, length);
                    next_offset += length;
                }
                if (pending.empty())
                    break;
                const Request request = pending.front();
                pending.pop_front();
                sftp_seek64(file.get(), request.offset);
                const int n = sftp_async_read(file.get(), buffer.get(), request.length, request.id);
                guard.progress();
                if (n < 0)
                    fail_sftp(what);
                if (n == 0) {
                    at_end = true; // nothing at or beyond this offset
                    continue;
                }
                for (int written = 0; written < n;) {
                    const ssize_t w = ::pwrite(local_fd, buffer.get() + written, static_cast<std::size_t>(n - written),
                                               static_cast<off_t>(request.offset) + written);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0)
                        throw std::runtime_error(what + ": the local file: " + errno_text(errno));
                    written += static_cast<int>(w);
                }
                bytes += static_cast<std::uint64_t>(n);
                if (static_cast<std::uint32_t>(n) < request.length)
                    ask(request.offset + static_cast<std::uint64_t>(n), request.length - static_cast<std::uint32_t>(n));
                if (progress && !progress(bytes))
                    throw TransferCancelled();
            }
        } catch (...) {
            // Answers never read would stay queued in the session: take them in first.
            if (ssh_is_connected(ssh_.get()) && !guard.fired()) {
                for (const auto& request : pending) {
                    sftp_seek64(file.get(), request.offset);
                    if (sftp_async_read(file.get(), buffer.get(), request.length, request.id) < 0)
                        break;
                    guard.progress();
                }
            }
            throw;
        }
        // A file that grew meanwhile arrives whole; one that came short did not arrive.
        if (announced && bytes < *announced)
            throw std::runtime_error(what + ": " + std::to_string(bytes) + " bytes arrived of the "
                                     + std::to_string(*announced) + " the server announced");
        // The copy keeps the server's times, so "Overwrite if older" compares true times.
        if (server_times[1]) {
            const timespec times[2] = {*server_times[0], *server_times[1]};
            if (::futimens(local_fd, times) != 0)
                throw std::runtime_error(what + ": cannot set the local file's time: " + errno_text(errno));
        }
        return bytes;
    });
}

void SftpSession::upload(int local_fd, std::uint64_t size, unsigned mode, const std::string& remote_path,
                         const TransferProgress& progress)
{
    const std::string what = "cannot upload to " + remote_path;
    guarded(remote_path, what, [&](StallGuard& guard) {
        SftpFilePtr file(sftp_open(sftp_.get(), remote_path.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                   static_cast<mode_t>(mode & 0777)));
        if (!file)
            fail_sftp(what);
        send_whole_file(std::move(file), local_fd, size, 0, remote_path, progress, what, guard);
    });
}

void SftpSession::upload_from(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                              const TransferProgress& progress)
{
    const std::string what = "cannot upload to " + remote_path;
    if (offset > size)
        throw std::runtime_error(what + ": the upload cannot resume at " + std::to_string(offset)
                                 + " bytes of a file of " + std::to_string(size));
    guarded(remote_path, what, [&](StallGuard& guard) {
        // The server's umask decides the new file's permissions, as for any new file.
        const int flags = offset == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
        SftpFilePtr file(sftp_open(sftp_.get(), remote_path.c_str(), flags, 0666));
        if (!file)
            fail_sftp(what);
        send_whole_file(std::move(file), local_fd, size, offset, remote_path, progress, what, guard);
    });
}

void SftpSession::send_whole_file(SftpFilePtr file, int local_fd, std::uint64_t size, std::uint64_t offset,
                                  const std::string& remote_path, const TransferProgress& progress,
                                  const std::string& what, StallGuard& guard)
{
    uploaded_size_.reset();
    send_file(file.get(), local_fd, size, offset, progress, what, guard);
    // The size the server holds, from the open handle (no path to resolve again).
    std::optional<std::uint64_t> held;
    if (const SftpAttributesPtr attributes(sftp_fstat(file.get()));
        attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE))
        held = attributes->size;
    else if (!ssh_is_connected(ssh_.get()))
        fail_sftp(what);
    // The server's answer to the close is the last word on whether the data is kept.
    if (sftp_close(file.release()) != SSH_OK)
        fail_sftp(what);
    uploaded_size_ = held;
    keep_local_times(local_fd, remote_path);
    guard.progress();
    if (progress)
        progress(size);
}

void SftpSession::send_file(sftp_file file, int local_fd, std::uint64_t size, std::uint64_t offset,
                            const TransferProgress& progress, const std::string& what, StallGuard& guard)
{
    if (sftp_seek64(file, offset) != 0)
        fail_sftp(what);
    const auto buffer = std::make_unique<char[]>(write_size_);
    std::uint64_t bytes = offset;
    // A file that grows meanwhile is sent as it was when the upload began.
    while (bytes < size) {
        if (progress && !progress(bytes))
            throw TransferCancelled();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(write_size_, size - bytes));
        const ssize_t n = ::pread(local_fd, buffer.get(), want, static_cast<off_t>(bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(what + ": the local file: " + errno_text(errno));
        if (n == 0)
            throw std::runtime_error(what + ": the local file shrank while it was read (" + std::to_string(bytes)
                                     + " of " + std::to_string(size) + " bytes)");
        if (sftp_write(file, buffer.get(), static_cast<std::size_t>(n)) != n)
            fail_sftp(what);
        guard.progress();
        bytes += static_cast<std::uint64_t>(n);
    }
}

std::string SftpSession::read_range(const std::string& remote_path, ByteRange range)
{
    const std::string what = "cannot read " + remote_path;
    return guarded(remote_path, what, [&](StallGuard& guard) {
        std::string bytes;
        if (range.length == 0)
            return bytes;
        SftpFilePtr file(sftp_open(sftp_.get(), remote_path.c_str(), O_RDONLY, 0));
        if (!file)
            fail_sftp(what);
        if (sftp_seek64(file.get(), range.offset) != 0)
            fail_sftp(what);
        const auto buffer = std::make_unique<char[]>(read_chunk);
        while (bytes.size() < range.length) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, range.length - bytes.size()));
            const ssize_t n = sftp_read(file.get(), buffer.get(), want);
            guard.progress();
            if (n < 0)
                fail_sftp(what);
            if (n == 0)
                break; // the end of the file
            bytes.append(buffer.get(), static_cast<std::size_t>(n));
        }
        return bytes;
    });
}

void SftpSession::keep_local_times(int local_fd, const std::string& remote_path)
{
    struct stat local {};
    if (::fstat(local_fd, &local) != 0)
        return;
    const timeval times[2] = {{local.st_atim.tv_sec, static_cast<suseconds_t>(local.st_atim.tv_nsec / 1000)},
                              {local.st_mtim.tv_sec, static_cast<suseconds_t>(local.st_mtim.tv_nsec / 1000)}};
    // A server that refuses to set times still holds the data: the upload stands.
    if (sftp_utimes(sftp_.get(), remote_path.c_str(), times) != SSH_OK && !ssh_is_connected(ssh_.get()))
        fail_sftp("cannot set the time of " + remote_path);
}

void SftpSession::make_directory(const std::string& path)
{
    const std::string what = "cannot create the folder " + path;
    guarded(path, what, [&](StallGuard&) {
        if (sftp_mkdir(sftp_.get(), path.c_str(), 0777) != SSH_OK)
            fail_sftp(what);
    });
}

void SftpSession::remove_file(const std::string& path)
{
    const std::string what = "cannot remove " + path;
    guarded(path, what, [&](StallGuard&) {
        if (sftp_unlink(sftp_.get(), path.c_str()) != SSH_OK)
            fail_sftp(what);
    });
}

void SftpSession::remove_directory(const std::string& path)
{
    const std::string what = "cannot remove the folder " + path;
    guarded(path, what, [&](StallGuard&) {
        if (sftp_rmdir(sftp_.get(), path.c_str()) != SSH_OK)
            fail_sftp(what);
    });
}

void SftpSession::rename(const std::string& from, const std::string& to)
{
    const std::string what = "cannot rename " + from + " to " + to;
    if (has_nul(to))
        throw std::runtime_error("the path contains a NUL character");
    guarded(from, what, [&](StallGuard&) {
        if (sftp_rename(sftp_.get(), from.c_str(), to.c_str()) != SSH_OK) {
            if (sftp_get_error(sftp_.get()) == SSH_FX_BAD_MESSAGE)
                if (const auto reason = too_long(to))
                    throw std::runtime_error(what + ": " + *reason);
            fail_sftp(what);
        }
    });
}

void SftpSession::set_permissions(const std::string& path, unsigned mode)
{
    const std::string what = "cannot change the permissions of " + path;
    guarded(path, what, [&](StallGuard&) {
        if (sftp_chmod(sftp_.get(), path.c_str(), static_cast<mode_t>(mode & 07777)) != SSH_OK)
            fail_sftp(what);
    });
}

bool SftpSession::broken() const noexcept
{
    return broken_ || !ssh_ || !sftp_ || !ssh_is_connected(ssh_.get());
}

void SftpSession::close() noexcept
{
    sftp_.reset();
    ssh_.reset();
    watched_.reset();
}

void SftpSession::watch_socket(std::shared_ptr<ConnectionAbort> abort)
{
    if (ssh_ && !watched_)
        watched_ = std::make_unique<ConnectionAbort::WatchedCopy>(std::move(abort), ssh_get_fd(ssh_.get()));
}

void SftpSession::fail_sftp(const std::string& what)
{
    // A status code left from the last answer says nothing about a connection that broke.
    if (!ssh_is_connected(ssh_.get())) {
        broken_ = true;
        throw std::runtime_error(what + ": the connection was lost (" + ssh_error_text(ssh_.get()) + ")");
    }
    const int code = sftp_ ? sftp_get_error(sftp_.get()) : SSH_FX_OK;
    if (code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST)
        broken_ = true;
    if (code != SSH_FX_OK)
        throw std::runtime_error(what + ": " + sftp_status_text(code));
    throw std::runtime_error(what + ": " + ssh_error_text(ssh_.get()));
}

} // namespace qvl
