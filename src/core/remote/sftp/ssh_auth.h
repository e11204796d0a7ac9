#pragma once
// SSH user authentication in the order OpenSSH uses: public keys (the ssh-agent of
// SSH_AUTH_SOCK, then the identity files: a key file given for the connection, the
// IdentityFile entries of ~/.ssh/config, the default id_ed25519, id_ecdsa and id_rsa),
// then keyboard-interactive, then the password. An empty password means keys only.

#include <string>

#include <libssh/libssh.h>

#include "core/remote/remote_session.h"

namespace qvl {

struct SshCredentials {
    std::string password;                    // empty: keys only
    bool identities_only = false;            // IdentitiesOnly yes: the agent is not asked
    PassphraseQuestion passphrase_question;  // asked for a key file that has a passphrase
};

// Authenticates the connected `session` for the user set on it; throws
// std::runtime_error with a description that says what was tried.
void authenticate_ssh_user(ssh_session session, const SshCredentials& credentials);

} // namespace qvl
