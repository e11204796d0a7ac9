#include "core/remote_session.h"

#include <stdexcept>

#include "core/ftp_session.h"
#include "core/sftp_session.h"

namespace qvl {

RemoteTimeouts& remote_timeouts()
{
    static RemoteTimeouts timeouts;
    return timeouts;
}

std::unique_ptr<RemoteSession> open_remote_session(const RemoteSessionSettings& settings)
{
    if (settings.protocol != RemoteProtocol::sftp) {
        if (!settings.password)
            throw std::runtime_error("no password given");
        FtpOptions options;
        options.require_tls = settings.protocol == RemoteProtocol::ftps;
        options.certificate_store = settings.known_certificates_file;
        options.ask_certificate = settings.host_key_question;
        options.abort = settings.abort;
        options.list_links_exactly = settings.list_links_exactly;
        return std::make_unique<FtpSession>(settings.host,
                                            static_cast<long>(settings.port.value_or(default_port(settings.protocol))),
                                            settings.username, *settings.password, std::move(options));
    }
    SftpLogin login;
    login.port = settings.port;
    login.username = settings.username;
    login.password = settings.password.value_or("");
    login.key_file = settings.key_file;
    login.known_hosts_file = settings.known_hosts_file;
    login.host_key_question = settings.host_key_question;
    login.passphrase_question = settings.passphrase_question;
    auto session = std::make_unique<SftpSession>(settings.host, login);
    if (settings.abort)
        session->watch_socket(settings.abort);
    return session;
}

} // namespace qvl
