// The protocol side of remote connections, built on libcurl (FTP, FTPS) and libssh
// (SFTP): the session factory and the probe. Tests and benchmarks link this directly;
// the program reaches it through the remote module (remote_module_loader.cpp), so the
// libraries load only when a connection or the probe first needs them.
#include "core/remote/remote_session.h"

#include <cstring>
#include <stdexcept>

#include <curl/curl.h>
#include <libssh/libssh.h>

#include "core/remote/ftp/ftp_session.h"
#include "core/remote/sftp/sftp_session.h"

namespace qvl {

std::unique_ptr<RemoteSession> open_remote_session(const RemoteSessionSettings& settings)
{
    if (settings.protocol != RemoteProtocol::sftp) {
        if (!settings.password && !settings.certificate_only)
            throw std::runtime_error("no password given");
        FtpOptions options;
        options.require_tls = settings.protocol == RemoteProtocol::ftps;
        options.certificate_store = settings.known_certificates_file;
        options.ask_certificate = settings.host_key_question;
        options.abort = settings.abort;
        options.list_links_exactly = settings.list_links_exactly;
        options.list_hidden_entries = settings.list_hidden_entries;
        options.timeouts = settings.timeouts;
        options.certificate_only = settings.certificate_only;
        return std::make_unique<FtpSession>(settings.host,
                                            static_cast<long>(settings.port.value_or(default_port(settings.protocol))),
                                            settings.username, settings.password.value_or(""), std::move(options));
    }
    SftpLogin login;
    login.port = settings.port;
    login.username = settings.username;
    login.password = settings.password.value_or("");
    login.key_file = settings.key_file;
    login.known_hosts_file = settings.known_hosts_file;
    login.host_key_question = settings.host_key_question;
    login.passphrase_question = settings.passphrase_question;
    login.timeouts = settings.timeouts;
    login.abort = settings.abort;
    return std::make_unique<SftpSession>(settings.host, login);
}

bool ftp_client_available()
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return false;
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version || !version->protocols)
        return false;
    for (const char* const* protocol = version->protocols; *protocol; ++protocol) {
        if (std::strcmp(*protocol, "ftp") == 0)
            return true;
    }
    return false;
}

bool sftp_client_available()
{
    if (ssh_init() != SSH_OK)
        return false;
    ssh_session session = ssh_new();
    if (!session)
        return false;
    ssh_free(session);
    return true;
}

} // namespace qvl
