#include "core/remote/ftp/ftp_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/remote/certificate_store.h"
#include "core/platform/diagnostics.h"
#include "core/remote/ftp/ftp_list_parser.h"
#include "core/remote/ftp/ftp_listing_time.h"
#include "core/remote/ftp/ftp_mlsd_parser.h"
#include "core/remote/stall_rule.h"
#include "core/remote/remote_error.h"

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
constexpr long transfer_buffer_bytes = 256 * 1024;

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

// The URL path of `path`: every component percent-encoded so spaces, '#', '?', '%' and
// ';' stay part of the name. For a folder a trailing slash makes libcurl send
// "CWD {path}" (and LIST, for a listing); for a file libcurl sends "CWD {parent}" and
// names the file in its command. libcurl drops the first slash after the host, so an
// absolute path keeps its own.
std::string url_path(CURL* curl, const std::string& path, bool folder)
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
    if (folder && !path.empty() && path.back() != '/')
        encoded += '/';
    return encoded;
}

// Failures after which the control connection is gone or cannot be trusted.
bool breaks_connection(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return true;
    default:
        return false;
    }
}

// Failures where libcurl names only a reply code and the server's own text says why.
bool refused_by_server(CURLcode result)
{
    switch (result) {
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_DISK_FULL:
        return true;
    default:
        return false;
    }
}

// The first word of a FEAT reply's feature line (" MLST type*;size*;"), upper-cased.
std::string feature_name(std::string_view line)
{
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    std::string name(line.substr(0, line.find(' ')));
    for (char& c : name)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return result;
}

// Whether FEAT's MLST line (" MLST type*;size*;unique*;") names `fact`.
bool mlst_fact_offered(std::string_view line, std::string_view fact)
{
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    const std::string facts = ";" + lowered(line.substr(space + 1));
    const std::string wanted(fact);
    return facts.find(";" + wanted + ";") != std::string::npos || facts.find(";" + wanted + "*") != std::string::npos;
}

// The value of `fact` in MLST's " fact=value;fact=value; name" line; empty when absent.
std::string mlst_fact(std::string_view line, std::string_view fact)
{
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    line = line.substr(0, line.find(' '));
    while (!line.empty()) {
        const auto end = line.find(';');
        const std::string_view item = line.substr(0, end);
        line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && lowered(item.substr(0, equals)) == fact)
            return std::string(item.substr(equals + 1));
    }
    return {};
}

// The folder of a PWD reply (257 "/a/b" is the current directory), its quotes doubled
// (RFC 959); empty for any other reply.
std::string quoted_directory(std::string_view reply)
{
    if (!reply.starts_with("257"))
        return {};
    const auto open = reply.find('"');
    if (open == std::string_view::npos)
        return {};
    std::string folder;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            folder += reply[i];
            continue;
        }
        if (i + 1 < reply.size() && reply[i + 1] == '"') {
            folder += '"';
            ++i;
            continue;
        }
        return folder;
    }
    return {};
}

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

FtpSession::FtpSession(const std::string& host, long port, const std::string& username, const std::string& password,
                       FtpOptions options)
    : options_(std::move(options))
    , host_(host)
    , endpoint_(host + ":" + std::to_string(port))
    , cuts_seen_(options_.abort ? options_.abort->cuts() : 0)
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
    const auto& timeouts = options_.timeouts;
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
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Larger blocks than libcurl's 16 KiB (64 KiB up): a GiB passes through a fraction
    // of the callbacks, local writes and progress reports that 16 KiB blocks take.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, transfer_buffer_bytes);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, transfer_buffer_bytes);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FtpSession::keep_reply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    if (options_.require_tls) {
        // Explicit TLS: AUTH TLS first, and libcurl gives up before USER and PASS when
        // the server refuses it; PROT P encrypts the data connections as well.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        tls_.install(curl, host_);
        if (auto accepted = CertificateStore(options_.certificate_store).find(endpoint_)) {
            // The user accepted this very certificate: its name need not match.
            tls_.pin(*accepted);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
    }
    reset_options();
    if (options_.certificate_only) {
        check_certificate_only();
        return;
    }
    log_in();
    // libcurl asks PWD after the login and keeps the answer.
    const char* entry_path = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_FTP_ENTRY_PATH, &entry_path) == CURLE_OK && entry_path && *entry_path
        && !unsendable(entry_path))
        home_ = entry_path;
}

FtpSession::~FtpSession()
{
    close();
}

void FtpSession::log_in()
{
    // A request without body on the server's root logs in now, so a refused login
    // fails here; the control connection stays cached in the handle for the listings.
    // FEAT ("*": a server without it is no failure) tells MLSD and MFMT apart.
    // OPTS MLST asks for the Unix mode too, which some servers leave out unless asked.
    CurlSlistPtr feat(curl_slist_append(nullptr, "*FEAT"));
    curl_slist* both = feat ? curl_slist_append(feat.get(), "*OPTS MLST type;size;modify;unix.mode;unique;") : nullptr;
    if (!both)
        throw std::runtime_error("out of memory");
    auto attempt = [&] {
        reset_options();
        curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, feat.get());
        collecting_features_ = true;
        mlsd_ = mfmt_ = mlst_unique_ = false;
        hashes_ = {};
        const CURLcode result = run(base_url_ + "/");
        collecting_features_ = false;
        reset_options();
        return result;
    };
    CURLcode result = attempt();
    if (result != CURLE_OK && options_.require_tls && tls_.refused()) {
        check_certificate_refusal();
        result = attempt();
    }
    if (result == CURLE_OK)
        return;
    throw_login_failure(result);
}

void FtpSession::check_certificate_only()
{
    if (!options_.require_tls)
        throw std::runtime_error("a connection without TLS has no certificate to check");
    tls_.stop_after_check();
    reset_options();
    curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
    const CURLcode result = run(base_url_ + "/");
    reset_options();
    // Every handshake ends at the check, so the request always fails: what it saw tells.
    if (tls_.passed())
        return;
    if (tls_.refused() && !aborted_) {
        check_certificate_refusal();
        return;
    }
    throw_login_failure(result);
}

void FtpSession::throw_login_failure(CURLcode result)
{
    if (aborted_)
        throw TransferCancelled();
    if (!stall_text_.empty())
        throw std::runtime_error(stall_text_);
    // libcurl reports a greeting of 421 (too many connections, the server closing) as a
    // time-out; the server's own words say what happened.
    if (last_reply_.starts_with("421"))
        throw std::runtime_error("the server refused the connection: \"" + last_reply_ + "\"");
    if (result == CURLE_USE_SSL_FAILED && !auth_accepted_)
        throw std::runtime_error("the server does not offer TLS (AUTH TLS was refused), so the login was not sent");
    if (result == CURLE_USE_SSL_FAILED)
        throw std::runtime_error("the server refused to protect the data connections (PROT P) after the login over "
                                 "TLS, so the session was ended before any transfer");
    throw std::runtime_error(error_[0] ? error_ : curl_easy_strerror(result));
}

// The certificate of the last handshake was refused, before the login was sent: it is
// put to the user with what is wrong with it, and only the user's yes records it (in
// place of the one accepted earlier, when it changed) and pins it.
void FtpSession::check_certificate_refusal()
{
    const PeerIdentity offered = *tls_.refused();
    const CertificateStore store(options_.certificate_store);
    if (!options_.ask_certificate || !options_.ask_certificate(offered)) {
        if (offered.changed())
            throw std::runtime_error("the TLS certificate of " + host_ + " has changed: the server offers "
                                     + offered.fingerprint + ", not the certificate accepted earlier ("
                                     + offered.pinned_fingerprint + ", recorded in " + store.path()
                                     + "); someone may be intercepting the connection, so it is refused");
        std::string faults;
        for (const auto& problem : offered.problems)
            faults += (faults.empty() ? "" : "; ") + problem;
        throw std::runtime_error("the TLS certificate of " + host_ + " (" + offered.fingerprint
                                 + ") was not accepted: " + faults);
    }
    if (offered.fingerprint != tls_.pinned())
        store.remember(endpoint_, offered.fingerprint);
    // The user saw its dates: an expired certificate accepted now passes in this session.
    tls_.pin(offered.fingerprint, true);
    curl_easy_setopt(curl_.get(), CURLOPT_SSL_VERIFYHOST, 0L);
}

// What TLS tells about a request that failed after the login, if anything: the data
// connection's certificate was refused, or its handshake never finished. A refusal
// right after AUTH TLS is the control connection's, opened again.
std::string FtpSession::tls_failure() const
{
    if (!options_.require_tls || !stall_text_.empty())
        return {};
    if (const auto& refused = tls_.refused(); refused && !last_reply_.starts_with("234"))
        return "the data connection did not present the server's certificate (it offered " + refused->fingerprint
            + (tls_.pinned().empty() ? std::string(")") : ", not " + tls_.pinned() + ")")
            + ", so nothing was sent over it";
    if (tls_.handshake_unfinished() && !last_reply_.starts_with("234"))
        return "the data connection was not protected: the server did not complete TLS on it, so nothing was "
               "sent over it";
    return {};
}

void FtpSession::reset_options()
{
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 0L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREQUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
    curl_easy_setopt(curl, CURLOPT_APPEND, 0L);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpSession::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t{-1});
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
    // A file request names an absolute path in its command (SIZE, RETR, STOR /a/b), with
    // no CWD before it; a relative one is taken from the login folder. Requests that must
    // be in a folder (listings, the folder test) ask for CWD themselves (enter_folders).
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
}

void FtpSession::enter_folders()
{
    curl_easy_setopt(curl_.get(), CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
}

void FtpSession::check_usable(const std::string& path) const
{
    if (!curl_)
        throw std::runtime_error("the FTP session is closed");
    if (unsendable(path))
        throw std::runtime_error("the path contains a line break or NUL character");
    // libcurl sends no command line longer than 64 KiB, and says "Out of memory" when asked to.
    constexpr std::size_t max_path_bytes = 64 * 1024 - 16;
    if (path.size() > max_path_bytes)
        throw std::runtime_error("the path is too long (" + std::to_string(path.size())
                                 + " bytes; an FTP command here takes " + std::to_string(max_path_bytes) + " at most)");
}

std::string FtpSession::url_of(const std::string& path, bool folder) const
{
    return base_url_ + url_path(curl_.get(), path, folder);
}

std::vector<FileInfo> FtpSession::list(const std::string& path)
{
    check_usable(path);
    const std::string url = url_of(path, true);

    const bool mlsd = mlsd_ && !options_.list_links_exactly;
    const bool hidden = !mlsd && options_.list_hidden_entries && !hidden_refused_;
    CURLcode result = request_listing(url, mlsd ? "MLSD" : hidden ? "LIST -a" : nullptr);
    // A server that takes no options refuses "-a" or reads it as a name: plain LIST then,
    // and the walk is told that its listings may miss hidden entries.
    if (hidden && result == CURLE_FTP_COULDNT_RETR_FILE && !broken_ && !aborted_ && !listing_too_large_
        && last_reply_.starts_with('5')) {
        result = request_listing(url, nullptr);
        hidden_refused_ = result == CURLE_OK;
    }
    reset_options();
    if (result != CURLE_OK) {
        listing_.clear();
        if (aborted_)
            throw TransferCancelled();
        if (!listing_too_large_) {
            if (const std::string tls = tls_failure(); !tls.empty())
                throw std::runtime_error(tls);
            throw std::runtime_error(!stall_text_.empty() ? stall_text_ : error_[0] ? error_ : curl_easy_strerror(result));
        }
    }
    if (listing_too_large_) {
        listing_.clear();
        throw std::runtime_error("the listing is larger than " + std::to_string(max_listing_bytes >> 20) + " MiB");
    }
    std::string listing = std::move(listing_);
    listing_.clear();
    auto entries = mlsd ? parse_mlsd_listing(listing, path) : parse_ftp_listing(listing, path);
    std::erase_if(entries, [](const FileInfo& entry) { return is_folder_itself_or_parent(entry.name); });
    follow_links(entries);
    return entries;
}

CURLcode FtpSession::request_listing(const std::string& url, const char* command)
{
    reset_options();
    enter_folders();
    if (command)
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, command);
    // libcurl fetches listings in ASCII mode whatever is asked and turns every CR into
    // a line end before the write callback sees it, cutting a name with a lone CR in
    // two. Its debug callback gets the bytes as they arrived: the listing is kept from
    // there and split on LF alone.
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &FtpSession::skip_converted);
    curl_easy_setopt(curl_.get(), CURLOPT_DEBUGFUNCTION, &FtpSession::keep_raw_listing);
    curl_easy_setopt(curl_.get(), CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl_.get(), CURLOPT_VERBOSE, 1L);
    listing_.clear();
    listing_too_large_ = false;
    return run(url);
}

std::string FtpSession::folder_identity(const std::string& path)
{
    check_usable(path);
    // After libcurl's own CWD, so that its idea of the working folder stays true.
    CurlSlistPtr command(curl_slist_append(nullptr, mlst_unique_ ? "MLST" : "PWD"));
    if (!command)
        throw std::runtime_error("out of memory");
    reset_options();
    enter_folders();
    curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_.get(), CURLOPT_POSTQUOTE, command.get());
    facts_.clear();
    collecting_facts_ = mlst_unique_;
    const CURLcode result = run(url_of(path, true));
    collecting_facts_ = false;
    reset_options();
    listing_.clear();
    if (result != CURLE_OK) {
        if (broken_ || aborted_)
            fail(result, "cannot read " + path);
        return {};
    }
    if (mlst_unique_) {
        const auto unique = mlst_fact(facts_, "unique");
        return unique.empty() ? std::string() : "unique " + unique;
    }
    const auto folder = quoted_directory(last_reply_);
    return folder.empty() ? std::string() : "path " + folder;
}

// A link counts as what it leads to, as in the local listing: a link to a folder is a
// folder the panel can enter. The server resolves it (SIZE, else CWD); a link that
// leads nowhere stays as listed, and so do links beyond a bound that keeps a listing
// of nothing but links from taking one round trip each forever.
void FtpSession::follow_links(std::vector<FileInfo>& entries)
{
    std::size_t followed = 0;
    for (FileInfo& entry : entries) {
        if (!entry.is_link)
            continue;
        if (followed++ == max_links_followed)
            break;
        RemoteEntryStatus target;
        try {
            target = stat(entry.path);
        } catch (const TransferCancelled&) {
            throw;
        } catch (const std::runtime_error&) {
            if (broken_)
                throw;
            continue;
        }
        if (!target.exists)
            continue;
        entry.is_dir = target.is_dir;
        entry.size = target.is_dir ? 0 : target.size;
    }
}

std::string FtpSession::home_directory()
{
    if (!curl_)
        throw std::runtime_error("the FTP session is closed");
    return home_.empty() ? std::string("/") : home_;
}

// MLST answers for files and folders alike in one command, where SIZE and MDTM (with
// libcurl's REST and TYPE around them) take three or more and a folder a CWD besides.
// Nothing when its answer is not one to go by (a refusal other than 550, a type of the
// server's own such as a link): stat() then asks as before.
std::optional<RemoteEntryStatus> FtpSession::status_by_mlst(const std::string& path, const std::string& what)
{
    // "*": a refused MLST (nothing there) must not count as a failed request, after
    // which libcurl drops the control connection and the next request logs in again.
    std::vector<std::string> replies;
    facts_.clear();
    collecting_facts_ = true;
    bool answered = false;
    try {
        answered = query({"*MLST " + path}, what, replies);
    } catch (...) {
        collecting_facts_ = false;
        throw;
    }
    collecting_facts_ = false;
    RemoteEntryStatus status;
    if (!answered)
        return std::nullopt;
    if (facts_.empty()) {
        // The login's replies (on a new connection) are all positive: a 550 is MLST's.
        const bool missing = std::any_of(replies.begin(), replies.end(),
                                         [](const std::string& line) { return line.starts_with("550"); });
        return missing ? std::optional(status) : std::nullopt;
    }
    const std::string type = lowered(mlst_fact(facts_, "type"));
    if (type == "file") {
        const std::string size = mlst_fact(facts_, "size");
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        status.size = std::stoull(size);
    } else if (type == "dir" || type == "cdir" || type == "pdir") {
        status.is_dir = true;
    } else {
        return std::nullopt;
    }
    status.exists = true;
    if (!status.is_dir) {
        if (const auto modified = parse_ftp_timestamp(mlst_fact(facts_, "modify")))
            status.modified = *modified;
    }
    return status;
}

RemoteEntryStatus FtpSession::stat(const std::string& path)
{
    check_usable(path);
    const std::string what = "cannot read the status of " + path;
    const std::string trimmed = without_trailing_slashes(path);
    RemoteEntryStatus status;
    if (!trimmed.empty() && trimmed != "/" && mlsd_) {
        if (const auto listed = status_by_mlst(trimmed, what))
            return *listed;
    }
    if (!trimmed.empty() && trimmed != "/") {
        reset_options();
        curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_FILETIME, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_TRANSFERTEXT, 0L);
        const CURLcode result = run(url_of(trimmed, false));
        listing_.clear();
        if (result == CURLE_OK) {
            curl_off_t size = -1;
            curl_off_t modified = -1;
            curl_easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
            curl_easy_getinfo(curl_.get(), CURLINFO_FILETIME_T, &modified);
            status.exists = true;
            status.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
            if (modified >= 0)
                status.modified = static_cast<std::int64_t>(modified);
            return status;
        }
        // SIZE refused (no file, or a folder) or the parent could not be entered.
        if (result != CURLE_REMOTE_FILE_NOT_FOUND && result != CURLE_REMOTE_ACCESS_DENIED)
            fail(result, what);
    }
    reset_options();
    enter_folders();
    curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
    const CURLcode result = run(url_of(trimmed.empty() ? path : trimmed, true));
    listing_.clear();
    if (result == CURLE_OK) {
        status.exists = true;
        status.is_dir = true;
    } else if (result != CURLE_REMOTE_ACCESS_DENIED) {
        fail(result, what);
    }
    return status;
}

std::uint64_t FtpSession::download(const std::string& remote_path, int local_fd, const TransferProgress& progress)
{
    return retrieve(remote_path, local_fd, 0, progress, true);
}

std::uint64_t FtpSession::download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                        const TransferProgress& progress)
{
    return retrieve(remote_path, local_fd, offset, progress, false);
}

std::uint64_t FtpSession::retrieve(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                   const TransferProgress& progress, bool take_time)
{
    check_usable(remote_path);
    const std::string what = "cannot download " + remote_path;
    if (offset > 0) {
        // Whatever lies beyond the bytes being resumed is not the remote file's.
        if (::ftruncate(local_fd, static_cast<off_t>(offset)) != 0
            || ::lseek(local_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::runtime_error(what + ": the local file: " + errno_text(errno));
    }
    Transfer transfer;
    transfer.fd = local_fd;
    transfer.progress = &progress;
    transfer.bytes = offset;
    reset_options();
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpSession::write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpSession::report_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // SIZE, then REST before RETR.
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    // MDTM before RETR; a server without it leaves the time unknown.
    curl_easy_setopt(curl, CURLOPT_FILETIME, take_time ? 1L : 0L);
    const CURLcode result = run(url_of(remote_path, false));
    reset_options();
    if (result == CURLE_BAD_DOWNLOAD_RESUME && !transfer.cancelled)
        throw std::runtime_error(what + ": the remote file is shorter than the " + std::to_string(offset)
                                 + " bytes held already");
    finish_transfer(result, transfer, what);

    // With a resume, what the server announced is the rest of the file.
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::uint64_t arrived = transfer.bytes - offset;
    // Nothing left to fetch: libcurl sends no RETR and announces the whole file.
    const bool already_complete = offset > 0 && arrived == 0 && announced == static_cast<curl_off_t>(offset);
    if (announced >= 0 && !already_complete && arrived != static_cast<std::uint64_t>(announced))
        throw std::runtime_error(what + ": " + std::to_string(arrived) + " bytes arrived of the "
                                 + std::to_string(announced) + " the server announced");
    curl_off_t modified = -1;
    if (take_time && curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified >= 0) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(modified), 0}};
        if (::futimens(local_fd, times) != 0)
            throw std::runtime_error(what + ": cannot set the local file's time: " + errno_text(errno));
    }
    return transfer.bytes;
}

void FtpSession::upload(int local_fd, std::uint64_t size, unsigned, const std::string& remote_path,
                        const TransferProgress& progress)
{
    const std::string what = "cannot upload to " + remote_path;
    const CURLcode result = store(local_fd, size, 0, remote_path, progress, StoreCommand::stor, what);
    if (result != CURLE_OK)
        fail(result, what);
}

void FtpSession::upload_from(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                             const TransferProgress& progress)
{
    const std::string what = "cannot upload to " + remote_path;
    if (offset > size)
        throw std::runtime_error(what + ": the upload cannot resume at " + std::to_string(offset)
                                 + " bytes of a file of " + std::to_string(size));
    if (offset == 0) {
        upload(local_fd, size, 0, remote_path, progress);
        return;
    }
    CURLcode result = store(local_fd, size, offset, remote_path, progress, StoreCommand::rest_stor, what);
    if (result == CURLE_OK)
        return;
    // A refusal (REST or the STOR after it) leaves the connection usable; anything else
    // is the failure itself.
    if (broken_ || aborted_ || last_reply_.empty() || last_reply_[0] != '5' || !refused_by_server(result))
        fail(result, what);
    const std::string refusal = last_reply_;
    // APPE adds to whatever is there: only onto exactly the bytes being resumed.
    const RemoteEntryStatus remote = stat(remote_path);
    if (!remote.exists || remote.is_dir || remote.size != offset)
        throw std::runtime_error(what + ": the server refused to resume the upload (\"" + refusal
                                 + "\"), and the remote file does not hold the " + std::to_string(offset)
                                 + " bytes to append to");
    result = store(local_fd, size, offset, remote_path, progress, StoreCommand::appe, what);
    if (result != CURLE_OK)
        fail(result, what);
}

CURLcode FtpSession::store(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                           const TransferProgress& progress, StoreCommand command, const std::string& what)
{
    check_usable(remote_path);
    if (::lseek(local_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw std::runtime_error(what + ": the local file: " + errno_text(errno));
    Transfer transfer;
    transfer.fd = local_fd;
    transfer.progress = &progress;
    transfer.limit = size;
    transfer.bytes = offset;
    reset_options();
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpSession::read_from_file);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size - offset));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpSession::report_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl's own resume of an upload is APPE; REST goes out here by hand, after TYPE I
    // and right before STOR.
    CurlSlistPtr restart;
    if (command == StoreCommand::rest_stor) {
        restart.reset(curl_slist_append(nullptr, ("REST " + std::to_string(offset)).c_str()));
        if (!restart)
            throw std::runtime_error("out of memory");
        curl_easy_setopt(curl, CURLOPT_PREQUOTE, restart.get());
    }
    curl_easy_setopt(curl, CURLOPT_APPEND, command == StoreCommand::appe ? 1L : 0L);
    // MFMT right after STOR, on the same request, where the server offers it; "*": the
    // file is complete either way, and a refusal leaves it with the server's time. Then
    // SIZE, still in binary mode, so that the size the server holds comes back with the
    // upload (uploaded_size) rather than on a request of its own.
    CurlSlistPtr after;
    struct stat st {};
    if (mfmt_ && ::fstat(local_fd, &st) == 0)
        after = command_list({"*MFMT " + format_ftp_timestamp(st.st_mtim.tv_sec) + " " + remote_path,
                              "*SIZE " + remote_path});
    else
        after = command_list({"*SIZE " + remote_path});
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, after.get());
    uploaded_size_.reset();
    std::vector<std::string> replies;
    replies_ = &replies;
    const CURLcode result = run(url_of(remote_path, false));
    replies_ = nullptr;
    reset_options();
    if (result == CURLE_OK && !replies.empty()) {
        // The last reply is SIZE's: "213 {bytes}" (MFMT's 213 names the time).
        const std::string& reply = replies.back();
        if (reply.size() > 4 && reply.starts_with("213 ")
            && reply.find_first_not_of("0123456789", 4) == std::string::npos && reply.size() - 4 <= 19)
            uploaded_size_ = std::stoull(reply.substr(4));
    }
    if (transfer.cancelled)
        throw TransferCancelled();
    if (transfer.local_error != 0)
        throw std::runtime_error(what + ": the local file: " + errno_text(transfer.local_error));
    if (result != CURLE_OK)
        return result;
    if (transfer.bytes != size)
        throw std::runtime_error(what + ": the local file shrank while it was read (" + std::to_string(transfer.bytes)
                                 + " of " + std::to_string(size) + " bytes)");
    return result;
}

std::string FtpSession::read_range(const std::string& remote_path, ByteRange range)
{
    check_usable(remote_path);
    const std::string what = "cannot read " + remote_path;
    std::string bytes;
    if (range.length == 0)
        return bytes;
    Transfer transfer;
    transfer.text = &bytes;
    transfer.limit = range.length;
    reset_options();
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpSession::write_to_text);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpSession::report_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl closes the data connection once the last byte of the range is in and
    // takes the server's reply to that, keeping the control connection.
    const std::string text = std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
    curl_easy_setopt(curl, CURLOPT_RANGE, text.c_str());
    const CURLcode result = run(url_of(remote_path, false));
    reset_options();
    // A range that begins at or after the end of the file holds nothing of it.
    if (result == CURLE_BAD_DOWNLOAD_RESUME && !aborted_)
        return {};
    finish_transfer(result, transfer, what);
    return bytes;
}

void FtpSession::finish_transfer(CURLcode result, const Transfer& transfer, const std::string& what)
{
    if (transfer.cancelled)
        throw TransferCancelled();
    if (transfer.local_error != 0)
        throw std::runtime_error(what + ": the local file: " + errno_text(transfer.local_error));
    if (result != CURLE_OK)
        fail(result, what);
}

void FtpSession::make_directory(const std::string& path)
{
    check_usable(path);
    send_refusable("MKD " + path, "cannot create the folder " + path);
}

void FtpSession::remove_file(const std::string& path)
{
    check_usable(path);
    send_refusable("DELE " + path, "cannot remove " + path);
}

void FtpSession::remove_directory(const std::string& path)
{
    check_usable(path);
    send_refusable("RMD " + path, "cannot remove the folder " + path);
}

// A command the server may well refuse (a folder that another connection made a moment
// before): sent as "*", so that libcurl keeps the control connection, which it drops
// after a refused command otherwise, and the refusal read from the replies.
void FtpSession::send_refusable(const std::string& command, const std::string& what)
{
    std::vector<std::string> replies;
    query({"*" + command}, what, replies);
    // The login's replies (on a new connection) are all positive: a 4xx or 5xx is the command's.
    for (const std::string& line : replies) {
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && line[1] >= '0' && line[1] <= '9')
            throw std::runtime_error(what + ": the server answered \"" + line + "\"");
    }
}

void FtpSession::rename(const std::string& from, const std::string& to)
{
    check_usable(from);
    check_usable(to);
    send_commands({"RNFR " + from, "RNTO " + to}, "cannot rename " + from + " to " + to);
}

CurlSlistPtr FtpSession::command_list(std::initializer_list<std::string> commands)
{
    CurlSlistPtr list;
    for (const auto& command : commands) {
        curl_slist* longer = curl_slist_append(list.get(), command.c_str());
        if (!longer)
            throw std::runtime_error("out of memory");
        list.release();
        list.reset(longer);
    }
    return list;
}

// The commands go out before libcurl's own (a CWD at most), on a request that
// transfers nothing.
void FtpSession::send_commands(std::initializer_list<std::string> commands, const std::string& what)
{
    const CurlSlistPtr list = command_list(commands);
    reset_options();
    curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, list.get());
    const CURLcode result = run(base_url_ + "/");
    reset_options();
    if (result != CURLE_OK)
        fail(result, what);
}

void FtpSession::close() noexcept
{
    if (curl_)
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERFUNCTION, nullptr);
    multi_.reset();
    curl_.reset();
}

bool FtpSession::Transfer::keep_going()
{
    if (!cancelled && progress && *progress && !(*progress)(bytes))
        cancelled = true;
    return !cancelled;
}

std::size_t FtpSession::keep_reply(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    const std::size_t bytes = size * count;
    session->reply_bytes_ += bytes;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // FEAT lists one feature per line, each indented by a space (RFC 2389). MLST in
    // the list means MLSD is there too (RFC 3659).
    if (session->collecting_features_ && !line.empty() && line.front() == ' ') {
        const std::string feature = feature_name(line);
        session->mlsd_ = session->mlsd_ || feature == "MLST";
        session->mlst_unique_ = session->mlst_unique_ || (feature == "MLST" && mlst_fact_offered(line, "unique"));
        session->mfmt_ = session->mfmt_ || feature == "MFMT";
        session->hashes_.add_feature_line(line);
        return bytes;
    }
    // MLST's facts come on a line of their own, indented by a space (RFC 3659).
    if (session->collecting_facts_ && !line.empty() && line.front() == ' ') {
        session->facts_.assign(line.substr(0, 4096));
        return bytes;
    }
    if (session->replies_)
        session->replies_->emplace_back(line.substr(0, 4096));
    // Reply lines begin with a three-digit code; libcurl's own header lines do not.
    if (line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' && line[2] >= '0'
        && line[2] <= '9') {
        session->last_reply_.assign(line.substr(0, 512));
        // 234: AUTH TLS accepted; the login follows over TLS.
        session->auth_accepted_ = session->auth_accepted_ || line.starts_with("234");
    }
    return bytes;
}

std::size_t FtpSession::write_to_file(char* data, std::size_t size, std::size_t count, void* state)
{
    auto* transfer = static_cast<Transfer*>(state);
    const std::size_t bytes = size * count;
    std::size_t written = 0;
    while (written < bytes) {
        const ssize_t n = ::write(transfer->fd, data + written, bytes - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            transfer->local_error = errno;
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    transfer->bytes += bytes;
    return transfer->keep_going() ? bytes : 0;
}

std::size_t FtpSession::write_to_text(char* data, std::size_t size, std::size_t count, void* state)
{
    auto* transfer = static_cast<Transfer*>(state);
    const std::size_t bytes = size * count;
    const std::size_t wanted = static_cast<std::size_t>(transfer->limit - transfer->text->size());
    transfer->text->append(data, std::min(bytes, wanted));
    transfer->bytes += bytes;
    return transfer->keep_going() ? bytes : 0;
}

std::size_t FtpSession::read_from_file(char* data, std::size_t size, std::size_t count, void* state)
{
    auto* transfer = static_cast<Transfer*>(state);
    if (!transfer->keep_going())
        return CURL_READFUNC_ABORT;
    // A file that grows meanwhile is sent as it was when the upload began.
    const std::uint64_t left = transfer->limit - transfer->bytes;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    if (want == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(transfer->fd, data, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            transfer->local_error = errno;
            return CURL_READFUNC_ABORT;
        }
        transfer->bytes += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

// Called also while nothing flows, so a cancel is noticed on a stalled transfer.
int FtpSession::report_progress(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(state)->keep_going() ? 0 : 1;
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

// The listing's converted bytes are dropped (keep_raw_listing has the real ones); only a
// listing over the limit ends the transfer.
std::size_t FtpSession::skip_converted(char*, std::size_t size, std::size_t count, void* self)
{
    return static_cast<FtpSession*>(self)->listing_too_large_ ? 0 : size * count;
}

int FtpSession::keep_raw_listing(CURL*, curl_infotype type, char* data, std::size_t size, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    if (type != CURLINFO_DATA_IN || session->listing_too_large_)
        return 0;
    if (size > max_listing_bytes - session->listing_.size()) {
        session->listing_too_large_ = true;
        return 0;
    }
    session->listing_.append(data, size);
    return 0;
}

// Drives one transfer through the multi handle. curl_easy_perform would do the same,
// but sleeps up to a second when a reused FTP connection gets its EPSV reply before
// libcurl starts the data connection; waking at least every few milliseconds keeps
// repeated listings as fast as the first.
void FtpSession::perform(const std::string& url, const std::string& what)
{
    const CURLcode result = run(url);
    if (result == CURLE_OK)
        return;
    listing_.clear();
    if (aborted_)
        throw TransferCancelled();
    if (listing_too_large_)
        throw std::runtime_error("the listing is larger than " + std::to_string(max_listing_bytes >> 20) + " MiB");
    if (const std::string tls = tls_failure(); what.empty() && !tls.empty())
        throw std::runtime_error(tls);
    if (what.empty())
        throw std::runtime_error(!stall_text_.empty() ? stall_text_ : error_[0] ? error_ : curl_easy_strerror(result));
    fail(result, what);
}

void FtpSession::fail(CURLcode result, const std::string& what) const
{
    if (aborted_)
        throw TransferCancelled();
    std::string description = error_[0] ? error_ : curl_easy_strerror(result);
    if (!stall_text_.empty())
        description = stall_text_;
    if (const std::string tls = tls_failure(); !tls.empty())
        description = tls;
    if (refused_by_server(result) && !last_reply_.empty() && (last_reply_[0] == '4' || last_reply_[0] == '5'))
        description = "the server answered \"" + last_reply_ + "\"";
    throw std::runtime_error(what + ": " + description);
}

std::uint64_t FtpSession::bytes_moved() const
{
    curl_off_t down = 0;
    curl_off_t up = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(curl_.get(), CURLINFO_SIZE_UPLOAD_T, &up);
    return reply_bytes_ + static_cast<std::uint64_t>(std::max<curl_off_t>(down, 0))
        + static_cast<std::uint64_t>(std::max<curl_off_t>(up, 0));
}

curl_socket_t FtpSession::open_socket(void* self, curlsocktype, curl_sockaddr* address)
{
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    if (const auto& abort = static_cast<FtpSession*>(self)->options_.abort)
        abort->watch(fd);
    return fd;
}

int FtpSession::close_socket(void* self, curl_socket_t fd)
{
    if (const auto& abort = static_cast<FtpSession*>(self)->options_.abort)
        abort->forget(fd);
    return ::close(fd);
}

CURLcode FtpSession::run(const std::string& url)
{
    error_[0] = '\0';
    last_reply_.clear();
    auth_accepted_ = false;
    tls_.start_request();
    stall_text_.clear();
    aborted_ = false;
    reply_bytes_ = 0;
    CURL* easy = curl_.get();
    CURLM* multi = multi_.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // An abort since the last request shut the kept control connection down: open a new
    // one rather than send on the old one and fail when its reply does not come.
    const unsigned cuts = options_.abort ? options_.abort->cuts() : 0;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, cuts != cuts_seen_ ? 1L : 0L);
    cuts_seen_ = cuts;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw std::runtime_error("could not start the FTP request");

    CURLcode result = CURLE_OK;
    const auto window = options_.timeouts.idle;
    StallRule rule(window);
    int running = 1;
    while (running) {
        if (options_.abort && options_.abort->aborted()) {
            aborted_ = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Replies and data together must keep moving; a server that drips a byte
        // now and then is ended like a silent one.
        if (running && !rule.holds(StallRule::Clock::now(), bytes_moved())) {
            stall_text_ = "the server moved only " + std::to_string(rule.bytes_in_window(bytes_moved()))
                + " bytes in " + std::to_string(whole_seconds(window))
                + " s; it has stalled or is too slow to go on";
            result = CURLE_OPERATION_TIMEDOUT;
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
    broken_ = breaks_connection(result) || aborted_;
    return result;
}

} // namespace qvl
