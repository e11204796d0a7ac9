#pragma once
// ConnectionInfo: the record of one remote connection, as the connection dialogs build
// it, the connection store keeps it and RemoteConnection opens it.

#include <optional>
#include <string>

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
    // SFTP: logs in with keys (the agent, the identity files) only, so no password is
    // asked for or looked up in the secret store.
    bool keys_only = false;
};
