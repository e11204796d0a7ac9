#include "ui/remote/certificate_question.h"

#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QStringList>

namespace qvl::ui {
namespace {

QString problem_lines(const PeerIdentity& certificate)
{
    QString lines;
    for (const auto& problem : certificate.problems)
        lines += QStringLiteral("\n- %1").arg(to_display(problem));
    return lines;
}

bool ask_about_unknown(UserPrompts& prompts, QWidget* parent, const PeerIdentity& certificate)
{
    return prompts.question(parent, QStringLiteral("Untrusted Certificate"),
                            QStringLiteral("The TLS certificate of %1 cannot be trusted on its own:%2\n\n%3\n\n"
                                           "Do you trust this certificate and want to connect?")
                                .arg(to_display(certificate.host), problem_lines(certificate),
                                     certificate_details(certificate)));
}

// Refused first; the user may look at the certificate as often as they like, and only
// the trust button accepts it.
bool refuse_changed(UserPrompts& prompts, QWidget* parent, const PeerIdentity& certificate)
{
    enum Button { show = 0, trust = 1, close = 2 };
    const QStringList buttons{QStringLiteral("Show certificate"), QStringLiteral("Trust the new certificate"),
                              QStringLiteral("Close")};
    const QString host = to_display(certificate.host);
    const QString text =
        QStringLiteral("The TLS certificate of %1 has changed since it was accepted. Someone may be intercepting "
                       "the connection, so it was refused before the login was sent.\n\n"
                       "Accepted earlier:\t%2\nOffered now:\t%3")
            .arg(host, QString::fromStdString(certificate.pinned_fingerprint),
                 QString::fromStdString(certificate.fingerprint));
    for (;;) {
        const auto pressed = prompts.choice(parent, QStringLiteral("Certificate Changed"), text, buttons, close);
        if (pressed != show)
            return pressed == trust;
        QString details = certificate_details(certificate);
        if (!certificate.problems.empty())
            details += QStringLiteral("\n\nBesides having changed, it is:%1").arg(problem_lines(certificate));
        prompts.info(parent, QStringLiteral("Certificate of %1").arg(host), details);
    }
}

} // namespace

QString certificate_details(const PeerIdentity& certificate)
{
    return QStringLiteral("Subject: %1\nIssuer: %2\nValid from: %3\nValid until: %4\nSHA-256 fingerprint: %5")
        .arg(to_display(certificate.subject), to_display(certificate.issuer),
             QString::fromStdString(certificate.not_before), QString::fromStdString(certificate.not_after),
             QString::fromStdString(certificate.fingerprint));
}

bool ask_certificate(UserPrompts& prompts, QWidget* parent, const PeerIdentity& certificate)
{
    return certificate.changed() ? refuse_changed(prompts, parent, certificate)
                                 : ask_about_unknown(prompts, parent, certificate);
}

} // namespace qvl::ui
