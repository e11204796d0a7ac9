#pragma once
// An FTP session over libcurl: one easy handle, driven through a private multi handle
// whose cached control connection is logged in once and reused by every request;
// cleaning the multi handle up sends QUIT. A control connection that breaks is opened
// and logged in again by the next request. With TLS required (FTPS) the control and
// data connections are encrypted before the login, or the session is refused.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/remote/c_handles.h"
#include "core/remote/connection_abort.h"
#include "core/remote/ftp/ftp_hash.h"
#include "core/remote/ftp/ftp_tls.h"
#include "core/remote/remote_session.h"

namespace qvl {

struct FtpOptions {
    // AUTH TLS before the login, and encrypted data connections; never the password
    // in the clear.
    bool require_tls = false;
    // The accepted certificates of servers the CA store does not vouch for.
    std::string certificate_store;
    // Asked about such a certificate, or one that differs from the accepted one;
    // true accepts it (and replaces the accepted one).
    HostKeyQuestion ask_certificate;
    // Where another thread ends the current call at once; may be empty.
    std::shared_ptr<ConnectionAbort> abort;
    // List with LIST even where MLSD is offered: many servers' MLSD shows a link to a
    // folder as a folder, which a removal must never walk into.
    bool list_links_exactly = false;
    // Where LIST is used, "LIST -a", falling back to plain LIST when the server refuses
    // it: many servers hide names beginning with a dot from plain LIST.
    bool list_hidden_entries = false;
    RemoteTimeouts timeouts = remote_timeouts();
    // With require_tls: connect, check the server's certificate as the login would
    // (asking ask_certificate where it must) and end the connection before USER, so a
    // password is asked only of a server whose certificate is trusted.
    bool certificate_only = false;
};

class FtpSession final : public RemoteSession {
public:
    // Connects and logs in, or with `certificate_only` checks the certificate and is
    // done; throws std::runtime_error with libcurl's description.
    FtpSession(const std::string& host, long port, const std::string& username, const std::string& password,
               FtpOptions options = {});
    ~FtpSession() override;
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // CWD to `path`, then MLSD where the server offers it (FEAT lists MLST), else LIST
    // without argument, in ASCII mode; links are then asked what they lead to.
    std::vector<FileInfo> list(const std::string& path) override;
    // MLST's "unique" fact where FEAT offers it, else PWD: either asked after CWD into
    // `path`, on a request that transfers nothing. Empty when the server answers neither.
    std::string folder_identity(const std::string& path) override;
    bool listings_may_hide_entries() const noexcept override { return hidden_refused_; }
    // The working directory the server reported after login.
    std::string home_directory() override;
    // MLST where FEAT offers it; else (or for what MLST cannot tell) MDTM and SIZE on
    // the path, and when it is no file, CWD into it.
    RemoteEntryStatus stat(const std::string& path) override;
    // RETR and STOR in binary mode (TYPE I). A download takes the server's time (MDTM)
    // for the local file; an upload gives the local file's time to the remote one
    // (MFMT) where FEAT offers it, and carries on without it otherwise.
    std::uint64_t download(const std::string& remote_path, int local_fd, const TransferProgress& progress) override;
    void upload(int local_fd, std::uint64_t size, unsigned mode, const std::string& remote_path,
                const TransferProgress& progress) override;
    // REST and RETR; `local_fd` is cut to `offset` bytes first and the rest written
    // after them, so it holds exactly the bytes returned. No MDTM: the local file's time
    // is the caller's, which knows it from its own look-up (one command less per file).
    std::uint64_t download_from(const std::string& remote_path, int local_fd, std::uint64_t offset,
                                const TransferProgress& progress) override;
    // REST and STOR; where the server refuses that, APPE, but only once SIZE says the
    // remote file holds exactly `offset` bytes.
    void upload_from(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                     const TransferProgress& progress) override;
    // SIZE sent right after the STOR, on its request.
    std::optional<std::uint64_t> uploaded_size() const override { return uploaded_size_; }
    // REST and RETR, ending the data connection once the range has arrived.
    std::string read_range(const std::string& remote_path, ByteRange range) override;
    // From FEAT: HASH (a range with RANG) and XSHA256, XSHA1, XMD5 (a range by offsets).
    std::vector<std::string> digest_algorithms() override;
    std::optional<RemoteDigest> digest(const std::string& remote_path, const std::string& algorithm,
                                       std::optional<ByteRange> range) override;
    void make_directory(const std::string& path) override;
    void remove_file(const std::string& path) override;
    void remove_directory(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    // "SITE CHMOD"; a server without it (500, 502 or 504) is remembered as such.
    void set_permissions(const std::string& path, unsigned mode) override;
    // What a refused "SITE CHMOD" said, else what "SITE HELP" tells (ftp_session_permissions.cpp).
    std::optional<std::string> permissions_refusal() override;
    bool broken() const noexcept override { return broken_; }
    void close() noexcept override;

    // Listings larger than this are refused rather than filling memory.
    static constexpr std::size_t max_listing_bytes = std::size_t{256} << 20;
    // Links of one listing that are asked what they lead to.
    static constexpr std::size_t max_links_followed = 1000;

private:
    // The state of one download or upload, shared with libcurl's callbacks.
    struct Transfer {
        int fd = -1;
        const TransferProgress* progress = nullptr;
        std::uint64_t limit = 0; // uploads: the position to send up to; ranges: the bytes wanted
        std::uint64_t bytes = 0; // the position in the file reached
        std::string* text = nullptr; // ranges: where the bytes go instead of fd
        int local_error = 0;     // errno of a failed local read or write
        bool cancelled = false;
        bool keep_going();
    };

    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t skip_converted(char* data, std::size_t size, std::size_t count, void* self);
    static int keep_raw_listing(CURL* curl, curl_infotype type, char* data, std::size_t size, void* self);
    static std::size_t keep_reply(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t read_from_file(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t write_to_text(char* data, std::size_t size, std::size_t count, void* transfer);
    static int report_progress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket(void* self, curl_socket_t socket);

    // Logs in with a request that transfers nothing and asks FEAT; with TLS, a
    // certificate the CA store does not vouch for is put to the user once.
    void log_in();
    // What certificate_only does instead of log_in().
    void check_certificate_only();
    [[noreturn]] void throw_login_failure(CURLcode result);
    void check_certificate_refusal();
    std::string tls_failure() const;
    // Bytes that crossed the connections during the current request.
    std::uint64_t bytes_moved() const;
    void follow_links(std::vector<FileInfo>& entries);
    // One listing request on `url`: MLSD, LIST or the given command.
    CURLcode request_listing(const std::string& url, const char* command);

    void check_usable(const std::string& path) const;
    // Puts the handle back to a request on a file by its full path (no CWD), undoing
    // what another request set.
    void reset_options();
    // The request goes into the folders of its URL first (CWD), as listings must.
    void enter_folders();
    std::optional<RemoteEntryStatus> status_by_mlst(const std::string& path, const std::string& what);
    // Runs one request and remembers whether it broke the connection.
    CURLcode run(const std::string& url);
    // run() that throws on failure: with libcurl's description alone when `what` is
    // empty, else "{what}: {description}".
    void perform(const std::string& url, const std::string& what = {});
    [[noreturn]] void fail(CURLcode result, const std::string& what) const;
    void finish_transfer(CURLcode result, const Transfer& transfer, const std::string& what);
    // RETR into `local_fd` from `offset` on (REST first when it is not 0); with
    // `take_time`, MDTM first and its time given to `local_fd`.
    std::uint64_t retrieve(const std::string& remote_path, int local_fd, std::uint64_t offset,
                           const TransferProgress& progress, bool take_time);
    enum class StoreCommand { stor, rest_stor, appe };
    // Sends bytes [offset, size) of `local_fd` with `command`; returns libcurl's result
    // so that a refused REST STOR can be tried again with APPE.
    CURLcode store(int local_fd, std::uint64_t size, std::uint64_t offset, const std::string& remote_path,
                   const TransferProgress& progress, StoreCommand command, const std::string& what);
    // Runs the commands on a request that transfers nothing and keeps every reply line;
    // false when the server refused one of them.
    bool query(std::initializer_list<std::string> commands, const std::string& what,
               std::vector<std::string>& replies);
    // The commands as libcurl's list, for CURLOPT_QUOTE and its kin.
    static CurlSlistPtr command_list(std::initializer_list<std::string> commands);
    // Sends one command that the server may refuse without the connection being dropped.
    void send_refusable(const std::string& command, const std::string& what);
    // Sends the commands one after another on the control connection.
    void send_commands(std::initializer_list<std::string> commands, const std::string& what);
    std::string url_of(const std::string& path, bool folder) const;

    // Declared before the handles: their cleanup closes sockets through it.
    FtpOptions options_;
    FtpTlsCheck tls_;
    CurlEasyPtr curl_;
    // Declared after the easy handle so that it is cleaned up first, while the easy
    // handle still exists.
    CurlMultiPtr multi_;
    std::string host_;
    std::string endpoint_; // "host:port", the key of the certificate store
    std::string base_url_;
    std::string home_;
    std::string listing_;
    std::string last_reply_;
    bool auth_accepted_ = false; // the server accepted AUTH TLS during the last request
    bool listing_too_large_ = false;
    bool collecting_features_ = false;
    bool mlsd_ = false;
    bool mlst_unique_ = false;  // MLST gives the "unique" fact
    bool hidden_refused_ = false; // "LIST -a" was refused: plain LIST from then on
    bool collecting_facts_ = false;
    std::string facts_;         // MLST's fact line, while collecting_facts_
    bool mfmt_ = false;
    std::optional<std::uint64_t> uploaded_size_;
    std::optional<std::string> chmod_refusal_; // the server has no "SITE CHMOD"
    bool site_help_asked_ = false;
    ftp::ServerHashes hashes_; // what FEAT said about server hashes
    std::vector<std::string>* replies_ = nullptr; // while query() runs: every reply line
    std::uint64_t reply_bytes_ = 0;
    std::string stall_text_; // why the last request was ended for lack of progress
    bool aborted_ = false;
    bool broken_ = false;
    unsigned cuts_seen_ = 0; // ConnectionAbort::cuts() at the last request
    char error_[CURL_ERROR_SIZE] = {};
};

} // namespace qvl
