#pragma once
// The TLS certificates the user accepted for FTPS servers whose certificate the
// system's CA store does not vouch for: one line "{host}:{port} {SHA-256 in hex}" per
// server, in a file of the user's own (0600), replaced atomically on every change. A
// server whose certificate differs from the recorded one is refused, like a changed
// SSH host key.

#include <optional>
#include <string>

namespace qvl {

class CertificateStore {
public:
    explicit CertificateStore(std::string path);

    // The recorded fingerprint of `endpoint` ("host:port"), if any. A missing file
    // holds nothing; an unreadable one throws std::runtime_error. A line that is not a
    // whole entry (no fingerprint, no port, a fingerprint in another form) is no entry;
    // it is reported once on standard output with its line number.
    std::optional<std::string> find(const std::string& endpoint) const;
    // Records (or replaces) the fingerprint of `endpoint`; throws std::runtime_error.
    void remember(const std::string& endpoint, const std::string& fingerprint) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// $HOME/.qvl/known_certificates; empty when there is no home folder.
std::string default_certificate_store_path();

} // namespace qvl
