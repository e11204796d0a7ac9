#include "core/ftp_session.h"

#include <mutex>
#include <stdexcept>
#include <string_view>

#include "core/ftp_list_parser.h"

namespace qvl {
namespace {

void initialise_curl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Line breaks would end the FTP command early and start another; NUL would cut it.
bool unsendable(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

constexpr int poll_interval_ms = 5;

long whole_seconds(std::chrono::milliseconds span)
{
    const auto seconds = (span.count() + 999) / 1000;
    return seconds < 1 ? 1 : static_cast<long>(seconds);
}

// "ftp://host:port" with the host checked by libcurl's URL parser, so no host text
// can smuggle in a path, credentials or another scheme.
std::string base_url(const std::string& host, long port)
{
    CurlUrlPtr url(curl_url());
    if (!url)
        throw std::runtime_error("out of memory");
    const bool ipv6_literal = !host.empty() && host.find(':') != std::string::npos && host.front() != '[';
    const std::string host_part = ipv6_literal ? "[" + host + "]" : host;
    const std::string port_part = std::to_string(port);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host_part.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, port_part.c_str(), 0) != CURLUE_OK)
        throw std::runtime_error("invalid host name \"" + host + "\"");
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        throw std::runtime_error("invalid host name \"" + host + "\"");
    std::string result = CurlStringPtr(text).get();
    if (!result.empty() && result.back() == '/')
        result.pop_back();
    return result;
}

// The URL path that makes libcurl send "CWD {path}" and then LIST: every component
// percent-encoded so spaces, '#', '?', '%' and ';' stay part of the name, and a
// trailing slash that marks a directory listing. libcurl drops the first slash after
// the host, so an absolute path keeps its own.
std::string listing_url_path(CURL* curl, const std::string& path)
{
    std::string encoded = "/";
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            CurlStringPtr piece(curl_easy_escape(curl, path.data() + start, static_cast<int>(end - start)));
            if (!piece)
                throw std::runtime_error("out of memory");
            encoded += piece.get();
        }
        if (slash == std::string::npos)
            break;
        encoded += '/';
        start = slash + 1;
    }
    if (!path.empty() && path.back() != '/')
        encoded += '/';
    return encoded;
}

} // namespace

FtpSession::FtpSession(const std::string& host, long port, const std::string& username, const std::string& password)
{
    initialise_curl();
    if (unsendable(username))
        throw std::runtime_error("the user name contains a line break or NUL character");
    if (unsendable(password))
        throw std::runtime_error("the password contains a line break or NUL character");
    base_url_ = base_url(host, port);

    curl_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!curl_ || !multi_)
        throw std::runtime_error("could not create an FTP client");
    CURL* curl = curl_.get();
    const auto& timeouts = remote_timeouts();
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(timeouts.idle));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, whole_seconds(timeouts.idle));
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpSession::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

    // A request without body on the server's root logs in now, so a refused login
    // fails here; the control connection stays cached in the handle for the listings.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    perform(base_url_ + "/");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
}

std::vector<FileInfo> FtpSession::list(const std::string& path)
{
    if (!curl_)
        throw std::runtime_error("the FTP session is closed");
    if (unsendable(path))
        throw std::runtime_error("the path contains a line break or NUL character");
    const std::string url = base_url_ + listing_url_path(curl_.get(), path);

    listing_.clear();
    listing_too_large_ = false;
    perform(url);
    std::string listing = std::move(listing_);
    listing_.clear();
    return parse_ftp_listing(listing, path);
}

void FtpSession::close() noexcept
{
    multi_.reset();
    curl_.reset();
}

std::size_t FtpSession::collect(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    const std::size_t bytes = size * count;
    if (bytes > max_listing_bytes - session->listing_.size()) {
        session->listing_too_large_ = true;
        return 0;
    }
    session->listing_.append(data, bytes);
    return bytes;
}

// Drives one transfer through the multi handle. curl_easy_perform would do the same,
// but sleeps up to a second when a reused FTP connection gets its EPSV reply before
// libcurl starts the data connection; waking at least every few milliseconds keeps
// repeated listings as fast as the first.
void FtpSession::perform(const std::string& url)
{
    error_[0] = '\0';
    CURL* easy = curl_.get();
    CURLM* multi = multi_.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw std::runtime_error("could not start the FTP request");

    CURLcode result = CURLE_OK;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running && curl_multi_poll(multi, nullptr, 0, poll_interval_ms, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);

    if (result == CURLE_OK)
        return;
    listing_.clear();
    if (listing_too_large_)
        throw std::runtime_error("the listing is larger than " + std::to_string(max_listing_bytes >> 20) + " MiB");
    throw std::runtime_error(error_[0] ? error_ : curl_easy_strerror(result));
}

} // namespace qvl
