#include "core/remote/remote_protocol.h"

#include <array>
#include <utility>

#include "core/remote/connection_info.h"

namespace qvl {

namespace {
constexpr std::array<std::pair<RemoteProtocol, std::string_view>, 3> type_texts{{
    {RemoteProtocol::ftp, "ftp"},
    {RemoteProtocol::ftps, "ftps"},
    {RemoteProtocol::sftp, "sftp"},
}};
} // namespace

std::optional<RemoteProtocol> protocol_from_type(std::string_view type)
{
    for (const auto& [protocol, text] : type_texts) {
        if (text == type)
            return protocol;
    }
    return std::nullopt;
}

std::optional<RemoteProtocol> protocol_of(const ConnectionInfo& info)
{
    return info.type ? protocol_from_type(*info.type) : RemoteProtocol::ftp;
}

std::string_view type_text(RemoteProtocol protocol)
{
    for (const auto& [known, text] : type_texts) {
        if (known == protocol)
            return text;
    }
    return {};
}

long long default_port(RemoteProtocol protocol)
{
    return protocol == RemoteProtocol::sftp ? 22 : 21;
}

long long port_or_default(const ConnectionInfo& info)
{
    return info.port.value_or(default_port(protocol_of(info).value_or(RemoteProtocol::ftp)));
}

} // namespace qvl
