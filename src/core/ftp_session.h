#pragma once
// An FTP session over libcurl: one easy handle, driven through a private multi handle
// whose cached control connection is logged in once and reused by every request;
// cleaning the multi handle up sends QUIT. A control connection that breaks is opened
// and logged in again by the next request.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/c_handles.h"
#include "core/remote_connection.h"

namespace qvl {

class FtpSession final : public RemoteSession {
public:
    // Connects and logs in; throws std::runtime_error with libcurl's description.
    FtpSession(const std::string& host, long port, const std::string& username, const std::string& password);
    ~FtpSession() override;
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // CWD to `path`, then LIST without argument in ASCII mode.
    std::vector<FileInfo> list(const std::string& path) override;
    // The working directory the server reported after login.
    std::string home_directory() override;
    // MDTM and SIZE on the path; when it is no file, CWD into it.
    RemoteEntryStatus stat(const std::string& path) override;
    // RETR and STOR in binary mode (TYPE I).
    std::uint64_t download(const std::string& remote_path, int local_fd, const TransferProgress& progress) override;
    void upload(int local_fd, std::uint64_t size, unsigned mode, const std::string& remote_path,
                const TransferProgress& progress) override;
    void make_directory(const std::string& path) override;
    void remove_file(const std::string& path) override;
    void remove_directory(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    bool broken() const noexcept override { return broken_; }
    void close() noexcept override;

    // Listings larger than this are refused rather than filling memory.
    static constexpr std::size_t max_listing_bytes = std::size_t{256} << 20;

private:
    // The state of one download or upload, shared with libcurl's callbacks.
    struct Transfer {
        int fd = -1;
        const TransferProgress* progress = nullptr;
        std::uint64_t limit = 0; // uploads: the bytes to send
        std::uint64_t bytes = 0;
        int local_error = 0;     // errno of a failed local read or write
        bool cancelled = false;
        bool keep_going();
    };

    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t keep_reply(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t read_from_file(char* data, std::size_t size, std::size_t count, void* transfer);
    static int report_progress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    void check_usable(const std::string& path) const;
    // Puts the handle back to a listing request, undoing what another request set.
    void reset_options();
    // Runs one request and remembers whether it broke the connection.
    CURLcode run(const std::string& url);
    // run() that throws on failure: with libcurl's description alone when `what` is
    // empty, else "{what}: {description}".
    void perform(const std::string& url, const std::string& what = {});
    [[noreturn]] void fail(CURLcode result, const std::string& what) const;
    void finish_transfer(CURLcode result, const Transfer& transfer, const std::string& what);
    // Sends the commands one after another on the control connection.
    void send_commands(std::initializer_list<std::string> commands, const std::string& what);
    std::string url_of(const std::string& path, bool folder) const;

    CurlEasyPtr curl_;
    // Declared after the easy handle so that it is cleaned up first, while the easy
    // handle still exists.
    CurlMultiPtr multi_;
    std::string base_url_;
    std::string home_;
    std::string listing_;
    std::string last_reply_;
    bool listing_too_large_ = false;
    bool broken_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

} // namespace qvl
