#pragma once
// Owning handles for the C libraries behind the remote sessions (libcurl, libssh), so
// every handle is released exactly once on every path, errors included.

#include <memory>

#include <curl/curl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace qvl {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
    // Closes the connections cached in the multi handle; FTP ones end with QUIT.
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Strings that libcurl allocates (curl_easy_escape, curl_url_get).
struct CurlStringDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlStringPtr = std::unique_ptr<char, CurlStringDeleter>;

struct SshSessionDeleter {
    // Says goodbye to the server when connected, then frees.
    void operator()(ssh_session session) const noexcept
    {
        if (ssh_is_connected(session))
            ssh_disconnect(session);
        ssh_free(session);
    }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;

struct SftpSessionDeleter {
    void operator()(sftp_session session) const noexcept { sftp_free(session); }
};
using SftpSessionPtr = std::unique_ptr<sftp_session_struct, SftpSessionDeleter>;

struct SftpDirDeleter {
    void operator()(sftp_dir dir) const noexcept { sftp_closedir(dir); }
};
using SftpDirPtr = std::unique_ptr<sftp_dir_struct, SftpDirDeleter>;

struct SftpFileDeleter {
    // Closing waits for the server's answer; callers that need it call sftp_close themselves.
    void operator()(sftp_file file) const noexcept { sftp_close(file); }
};
using SftpFilePtr = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;

struct SftpAttributesDeleter {
    void operator()(sftp_attributes attributes) const noexcept { sftp_attributes_free(attributes); }
};
using SftpAttributesPtr = std::unique_ptr<sftp_attributes_struct, SftpAttributesDeleter>;

struct SshKeyDeleter {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;

// Strings that libssh allocates (fingerprints).
struct SshStringDeleter {
    void operator()(char* text) const noexcept { ssh_string_free_char(text); }
};
using SshCStringPtr = std::unique_ptr<char, SshStringDeleter>;

// Public-key hashes from ssh_get_publickey_hash.
struct SshHashDeleter {
    void operator()(unsigned char* hash) const noexcept { ssh_clean_pubkey_hash(&hash); }
};
using SshHashPtr = std::unique_ptr<unsigned char, SshHashDeleter>;

} // namespace qvl
