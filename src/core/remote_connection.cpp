#include "core/remote_connection.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

#include <curl/curl.h>
#include <libssh/libssh.h>

#include "core/ftp_session.h"
#include "core/platform.h"
#include "core/sftp_session.h"

bool REMOTE_SUPPORT = false;

namespace qvl {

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

RemoteTimeouts& remote_timeouts()
{
    static RemoteTimeouts timeouts;
    return timeouts;
}

} // namespace qvl

namespace {

const std::string& required(const std::optional<std::string>& field, const char* what)
{
    if (!field)
        throw std::runtime_error(std::string("no ") + what + " given");
    return *field;
}

} // namespace

RemoteConnection::RemoteConnection(ConnectionInfo connection_info)
    : info(std::move(connection_info))
    , type(info.type.value_or("ftp"))
{
}

RemoteConnection::~RemoteConnection() = default;

bool RemoteConnection::connect()
{
    if (!REMOTE_SUPPORT)
        return false;
    try {
        auto session = open_session();
        // A reconnect replaces the earlier session, which ends politely.
        if (connection)
            connection->close();
        connection = std::move(session);
        connected = true;
        return true;
    } catch (const std::exception& error) {
        std::cout << "Connection error: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "Connection error: unknown failure" << std::endl;
    }
    return false;
}

std::unique_ptr<RemoteSession> RemoteConnection::open_session() const
{
    if (type != "ftp" && type != "sftp")
        throw std::runtime_error("unsupported connection type \"" + type + "\"");
    const std::string& host = required(info.host, "host");
    const std::string& username = required(info.username, "user name");
    const std::string& password = required(info.password, "password");
    if (host.empty())
        throw std::runtime_error("no host given");
    const long long port = info.port.value_or(type == "ftp" ? 21 : 22);
    if (port < 1 || port > 65535)
        throw std::runtime_error("port " + std::to_string(port) + " is out of range");

    if (type == "ftp")
        return std::make_unique<qvl::FtpSession>(host, static_cast<long>(port), username, password);
    return std::make_unique<qvl::SftpSession>(host, static_cast<long>(port), username, password,
                                              known_hosts_file(), host_key_question_);
}

void RemoteConnection::disconnect()
{
    if (!connection)
        return;
    connection->close();
    connection.reset();
    connected = false;
}

std::vector<FileInfo> RemoteConnection::list_directory(const std::string& path)
{
    if (!connected || !connection)
        return {};
    try {
        return connection->list(path);
    } catch (const std::exception& error) {
        std::cout << "Error listing remote directory: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "Error listing remote directory: unknown failure" << std::endl;
    }
    return {};
}

void RemoteConnection::set_host_key_question(HostKeyQuestion question)
{
    host_key_question_ = std::move(question);
}

void RemoteConnection::set_known_hosts_file(std::string path)
{
    known_hosts_file_ = std::move(path);
}

std::string RemoteConnection::known_hosts_file() const
{
    if (!known_hosts_file_.empty())
        return known_hosts_file_;
    const std::string home = qvl::platform::home_directory();
    return home.empty() ? std::string() : home + "/.ssh/known_hosts";
}
