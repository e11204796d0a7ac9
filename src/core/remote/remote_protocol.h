#pragma once
// The protocols a connection speaks, and the one place where they meet their text: the
// `type` of a connection record ("ftp", "ftps", "sftp"), as stored and shown.

#include <optional>
#include <string_view>

struct ConnectionInfo;

namespace qvl {

enum class RemoteProtocol { ftp, ftps, sftp };

// The protocol a `type` text names; none for a text that names no protocol.
std::optional<RemoteProtocol> protocol_from_type(std::string_view type);
// The protocol of a record: its `type`, FTP when it has none.
std::optional<RemoteProtocol> protocol_of(const ConnectionInfo& info);
// The `type` text of a protocol.
std::string_view type_text(RemoteProtocol protocol);
// The port of a record that gives none: 22 for SFTP, 21 for FTP and FTPS.
long long default_port(RemoteProtocol protocol);
// The record's port, else the default of its protocol (21 when its type names none).
long long port_or_default(const ConnectionInfo& info);

} // namespace qvl
