#include "core/remote/ftp/ftp_tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qvl {
namespace {

// Where the check lives on each OpenSSL context libcurl makes.
int context_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// "SHA256:AB:CD:...", the form `openssl x509 -fingerprint -sha256` shows.
std::string fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return "SHA256:(unreadable)";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "SHA256:";
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace

void FtpTlsCheck::install(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &FtpTlsCheck::on_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

CURLcode FtpTlsCheck::on_context(CURL*, void* ssl_context, void* self)
{
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    if (context_index() < 0 || SSL_CTX_set_ex_data(context, context_index(), self) != 1)
        return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &FtpTlsCheck::verify);
    return CURLE_OK;
}

// Called for each certificate of the chain, the server's own last (depth 0).
int FtpTlsCheck::verify(int trusted, X509_STORE_CTX* context)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<FtpTlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()))
                     : nullptr;
    if (!self)
        return trusted;
    X509* server_certificate = X509_STORE_CTX_get0_cert(context);
    if (!self->pinned_.empty()) {
        const std::string offered = fingerprint(server_certificate);
        if (offered != self->pinned_) {
            self->refused_ = offered;
            return 0;
        }
        // The user accepted exactly this certificate: whatever the CA store says.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    if (trusted)
        return 1;
    self->refused_ = fingerprint(server_certificate);
    return 0;
}

} // namespace qvl
