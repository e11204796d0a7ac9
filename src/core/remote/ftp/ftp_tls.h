#pragma once
// The certificate check of an FTPS session, hooked into libcurl's OpenSSL context: a
// certificate the system's CA store vouches for passes; one it does not (self-signed,
// unknown issuer, expired) is refused and described (subject, issuer, validity,
// fingerprint and what is wrong with it) so the user can be asked. Once a fingerprint
// is pinned, only the certificate with that fingerprint passes, for the control and
// every data connection alike, and not after its end date unless that was accepted.

#include <optional>
#include <string>

#include <curl/curl.h>

#include "core/remote/remote_session.h"

struct x509_store_ctx_st; // OpenSSL's X509_STORE_CTX
struct ssl_st;            // OpenSSL's SSL

namespace qvl {

class FtpTlsCheck {
public:
    // Sets the handle's peer verification and context hook; `this` must outlive it.
    // `host` is the name the certificate is checked against.
    void install(CURL* curl, std::string host);
    // Only the certificate with this fingerprint passes from now on; an expired one
    // only when `expired_accepted` (the user saw its dates and accepted it).
    void pin(std::string fingerprint, bool expired_accepted = false);
    const std::string& pinned() const { return pinned_; }
    // Ends every handshake once the server's certificate is checked, passed or not, so
    // nothing is ever sent over it: a look at the certificate before any login.
    void stop_after_check() { stop_after_check_ = true; }
    // The server's certificate passed the check in the last request's handshake.
    bool passed() const { return passed_; }

    // Clears what the last request saw.
    void start_request();
    // The certificate refused in the last handshake, if any.
    const std::optional<PeerIdentity>& refused() const { return refused_; }
    // A handshake of the last request began and never finished, with no certificate
    // refused: the peer did not speak TLS (a data connection in the clear).
    bool handshake_unfinished() const { return handshakes_started_ > handshakes_done_ && !refused_; }

private:
    static CURLcode on_context(CURL* curl, void* ssl_context, void* self);
    static int verify(int trusted, ::x509_store_ctx_st* context);
    static void on_state(const ::ssl_st* ssl, int where, int value);
    // The server's certificate passed: the handshake goes on, or ends here when only the
    // check was wanted.
    int pass(::x509_store_ctx_st* context);

    std::string host_;
    std::string pinned_;
    bool expired_accepted_ = false;
    bool stop_after_check_ = false;
    bool passed_ = false;
    std::optional<PeerIdentity> refused_;
    int handshakes_started_ = 0;
    int handshakes_done_ = 0;
};

} // namespace qvl
