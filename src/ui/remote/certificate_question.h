#pragma once
// The boxes about an FTPS server's TLS certificate: the question about one the client
// cannot vouch for (unknown issuer, expired, issued for another name), and the refusal
// of one that differs from the certificate accepted earlier, which offers to show it
// and to trust it in place of the old one.

#include "core/remote/remote_session.h"

#include <QString>

class QWidget;

namespace qvl::ui {

class UserPrompts;

// Subject, issuer, validity and SHA-256 fingerprint, one per line.
QString certificate_details(const PeerIdentity& certificate);

// True when the user accepts the certificate (or, for a changed one, chooses to trust
// the new one); every other way out of the boxes is a no.
bool ask_certificate(UserPrompts& prompts, QWidget* parent, const PeerIdentity& certificate);

} // namespace qvl::ui
