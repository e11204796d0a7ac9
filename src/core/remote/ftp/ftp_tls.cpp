#include "core/remote/ftp/ftp_tls.h"

#include <ctime>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qvl {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Where the check lives on each OpenSSL context libcurl makes.
int context_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

FtpTlsCheck* check_of(const SSL* ssl)
{
    return ssl && context_index() >= 0
        ? static_cast<FtpTlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()))
        : nullptr;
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

// "CN=host,O=Company", most specific part first.
std::string name_text(const X509_NAME* name)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!name || !bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "(unreadable)";
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string("(empty)");
}

// "2026-12-17 22:48:00 UTC".
std::string time_text(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "(unreadable)";
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) > 0 ? text : "(unreadable)";
}

// The names a certificate is issued for: its subject alternative names (DNS names and
// addresses), else its common name.
std::string issued_for(X509* certificate)
{
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                            static_cast<std::size_t>(ASN1_STRING_length(dns))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* address = name->d.iPAddress;
            const int length = ASN1_STRING_length(address);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16)
                && inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(address), text, sizeof text))
                add(text);
        }
    }
    if (!names.empty())
        return names;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        const ASN1_STRING* common = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(common)),
                           static_cast<std::size_t>(ASN1_STRING_length(common)));
    }
    return "no name";
}

bool names_host(X509* certificate, const std::string& host)
{
    return X509_check_ip_asc(certificate, host.c_str(), 0) == 1
        || X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

bool has_expired(X509* certificate)
{
    return X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
}

// Whether the system's authorities vouch for the chain, whatever its dates and names
// say: a check of its own, since the handshake's stops at the first fault.
bool vouched_for(X509_STORE_CTX* handshake, X509* certificate)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(handshake, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509_STORE* authorities = ssl ? SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)) : nullptr;
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> check(X509_STORE_CTX_new());
    if (!authorities || !check
        || X509_STORE_CTX_init(check.get(), authorities, certificate, X509_STORE_CTX_get0_untrusted(handshake)) != 1)
        return false;
    X509_STORE_CTX_set_default(check.get(), "ssl_server");
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(check.get()), X509_V_FLAG_NO_CHECK_TIME);
    return X509_verify_cert(check.get()) == 1;
}

PeerIdentity describe(X509_STORE_CTX* handshake, X509* certificate, const std::string& host)
{
    PeerIdentity peer;
    peer.kind = PeerIdentity::Kind::certificate;
    peer.host = host;
    peer.fingerprint = fingerprint(certificate);
    if (!certificate)
        return peer;
    peer.subject = name_text(X509_get_subject_name(certificate));
    peer.issuer = name_text(X509_get_issuer_name(certificate));
    peer.not_before = time_text(X509_get0_notBefore(certificate));
    peer.not_after = time_text(X509_get0_notAfter(certificate));
    if (has_expired(certificate))
        peer.problems.push_back("expired on " + peer.not_after);
    else if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
        peer.problems.push_back("not valid before " + peer.not_before);
    if (!names_host(certificate, host))
        peer.problems.push_back("issued for " + issued_for(certificate));
    if (!vouched_for(handshake, certificate))
        peer.problems.push_back("not vouched for by the system's authorities");
    return peer;
}

} // namespace

void FtpTlsCheck::install(CURL* curl, std::string host)
{
    host_ = std::move(host);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &FtpTlsCheck::on_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

void FtpTlsCheck::pin(std::string fingerprint, bool expired_accepted)
{
    pinned_ = std::move(fingerprint);
    expired_accepted_ = expired_accepted;
}

void FtpTlsCheck::start_request()
{
    refused_.reset();
    passed_ = false;
    handshakes_started_ = handshakes_done_ = 0;
}

CURLcode FtpTlsCheck::on_context(CURL*, void* ssl_context, void* self)
{
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    if (context_index() < 0 || SSL_CTX_set_ex_data(context, context_index(), self) != 1)
        return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &FtpTlsCheck::verify);
    SSL_CTX_set_info_callback(context, &FtpTlsCheck::on_state);
    return CURLE_OK;
}

void FtpTlsCheck::on_state(const SSL* ssl, int where, int)
{
    FtpTlsCheck* self = check_of(ssl);
    if (!self)
        return;
    if (where & SSL_CB_HANDSHAKE_START)
        ++self->handshakes_started_;
    if (where & SSL_CB_HANDSHAKE_DONE)
        ++self->handshakes_done_;
}

int FtpTlsCheck::pass(X509_STORE_CTX* context)
{
    passed_ = true;
    if (!stop_after_check_)
        return 1;
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Called for each certificate of the chain, the server's own last (depth 0).
int FtpTlsCheck::verify(int trusted, X509_STORE_CTX* context)
{
    FtpTlsCheck* self =
        check_of(static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx())));
    if (!self)
        return trusted;
    X509* server_certificate = X509_STORE_CTX_get0_cert(context);
    if (!self->pinned_.empty()) {
        const std::string offered = fingerprint(server_certificate);
        const bool expired = server_certificate && has_expired(server_certificate);
        if (offered != self->pinned_ || (expired && !self->expired_accepted_)) {
            self->refused_ = describe(context, server_certificate, self->host_);
            if (offered != self->pinned_)
                self->refused_->pinned_fingerprint = self->pinned_;
            return 0;
        }
        // The user accepted exactly this certificate: whatever the CA store says.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return self->pass(context);
    }
    if (trusted && X509_STORE_CTX_get_error_depth(context) > 0)
        return 1;
    // The authorities vouch for the chain; libcurl checks the name after the handshake,
    // which a check that stops here must do itself.
    if (trusted && (!self->stop_after_check_ || names_host(server_certificate, self->host_)))
        return self->pass(context);
    self->refused_ = describe(context, server_certificate, self->host_);
    // Refused for a fault of the chain the checks above do not name.
    if (self->refused_->problems.empty())
        self->refused_->problems.push_back("not vouched for by the system's authorities");
    return 0;
}

} // namespace qvl
