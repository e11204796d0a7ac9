#pragma once
// An FTP session over libcurl: one easy handle, driven through a private multi handle
// whose cached control connection is logged in once and reused by every listing;
// cleaning the multi handle up sends QUIT.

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
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // CWD to `path`, then LIST without argument in ASCII mode.
    std::vector<FileInfo> list(const std::string& path) override;
    void close() noexcept override;

    // Listings larger than this are refused rather than filling memory.
    static constexpr std::size_t max_listing_bytes = std::size_t{256} << 20;

private:
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self);
    void perform(const std::string& url);

    CurlEasyPtr curl_;
    // Declared after the easy handle so that it is cleaned up first, while the easy
    // handle still exists.
    CurlMultiPtr multi_;
    std::string base_url_;
    std::string listing_;
    bool listing_too_large_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

} // namespace qvl
