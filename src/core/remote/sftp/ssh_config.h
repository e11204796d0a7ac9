#pragma once
// The user's OpenSSH client configuration (~/.ssh/config) applied to one SSH session,
// so a saved connection whose host is an alias connects as `ssh alias` would: HostName,
// Port, User and IdentityFile are read by libssh itself, from a checked copy of the
// file. The one keyword this libssh version reads but does not apply, IdentitiesOnly,
// is looked up here, as are HostName, Port and User for showing where an alias leads.
// Only apply_user_ssh_config (ssh_config_apply.cpp, in qvl_sftp) needs libssh; the
// rest is the library qvl_ssh_config, which the interface may link.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

namespace qvl {

// The folder of the user's OpenSSH files: $HOME/.ssh.
std::string user_ssh_directory();

// The largest configuration file read; a bigger one is no hand-written configuration.
inline constexpr std::size_t max_ssh_config_bytes = 1024 * 1024;

// The content of the OpenSSH configuration file `path`, or nothing when there is none
// to apply. It is opened without blocking and read only when it is a regular file of
// at most max_ssh_config_bytes: a FIFO would block the connection before any socket
// exists that a cancel could end, and a device or a huge file would never end or eat
// memory. A file that exists but is refused or unreadable is skipped with one
// diagnostic line saying why.
std::optional<std::string> read_ssh_config(const std::string& path);

// Points libssh at `ssh_directory` (for the default identity files) and applies the
// content read_ssh_config gives for `ssh_directory`/config, for the host already set on
// `session`. Returns that content (empty when none), for identities_only. Throws
// std::runtime_error when libssh cannot read the content.
std::string apply_user_ssh_config(ssh_session session, const std::string& ssh_directory);

// True when `IdentitiesOnly yes` applies to `host` (the name as given, an alias) in the
// OpenSSH configuration `config_text`: the first value found in the lines before any
// Host or Match, or in a Host block whose patterns match, wins. Blocks opened by Match
// are not evaluated and count as not matching. An empty text gives false.
bool identities_only(std::string_view config_text, const std::string& host);

// True when a ProxyCommand or ProxyJump other than "none" applies to `host` (an alias)
// in `config_text`, by the same rule as identities_only: libssh then starts the
// connection itself.
bool uses_proxy(std::string_view config_text, const std::string& host);

// What `config_text` sets for `host` (an alias), each by the same rule as
// identities_only; %h in HostName is the alias. A Port that is no port number is left
// out.
struct SshHostSettings {
    std::optional<std::string> host_name;
    std::optional<long long> port;
    std::optional<std::string> user;
};
SshHostSettings ssh_host_settings(std::string_view config_text, const std::string& host);

} // namespace qvl
