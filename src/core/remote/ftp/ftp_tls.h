#pragma once
// The certificate check of an FTPS session, hooked into libcurl's OpenSSL context: a
// certificate the system's CA store vouches for passes; one it does not (self-signed,
// unknown issuer) is refused and its SHA-256 fingerprint kept so the user can be
// asked. Once a fingerprint is pinned, only the certificate with that fingerprint
// passes, for the control and every data connection alike.

#include <string>

#include <curl/curl.h>

struct x509_store_ctx_st; // OpenSSL's X509_STORE_CTX

namespace qvl {

class FtpTlsCheck {
public:
    // Sets the handle's peer verification and context hook; `this` must outlive it.
    void install(CURL* curl);
    void pin(std::string fingerprint) { pinned_ = std::move(fingerprint); }
    const std::string& pinned() const { return pinned_; }
    // The fingerprint of the certificate refused in the last handshake, or empty.
    const std::string& refused() const { return refused_; }
    void clear_refused() { refused_.clear(); }

private:
    static CURLcode on_context(CURL* curl, void* ssl_context, void* self);
    static int verify(int trusted, ::x509_store_ctx_st* context);

    std::string pinned_;
    std::string refused_;
};

} // namespace qvl
