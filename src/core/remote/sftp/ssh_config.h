#pragma once
// The user's OpenSSH client configuration (~/.ssh/config) applied to one SSH session,
// so a saved connection whose host is an alias connects as `ssh alias` would: HostName,
// Port, User and IdentityFile are read by libssh itself. The one keyword this libssh
// version reads but does not apply, IdentitiesOnly, is looked up here.

#include <string>

#include <libssh/libssh.h>

namespace qvl {

// The folder of the user's OpenSSH files: $HOME/.ssh.
std::string user_ssh_directory();

// Points libssh at `ssh_directory` (for the default identity files) and applies
// `ssh_directory`/config, when it exists, for the host already set on `session`.
// Throws std::runtime_error when the file exists and libssh cannot read it.
void apply_user_ssh_config(ssh_session session, const std::string& ssh_directory);

// True when `IdentitiesOnly yes` applies to `host` (the name as given, an alias) in the
// OpenSSH configuration file `config_file`: the first value found in the lines before
// any Host or Match, or in a Host block whose patterns match, wins. Blocks opened by
// Match are not evaluated and count as not matching. A missing file gives false.
bool identities_only(const std::string& config_file, const std::string& host);

} // namespace qvl
