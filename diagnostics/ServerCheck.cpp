#include "diagnostics/ServerCheck.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "diagnostics/CheckText.h"
#include "diagnostics/TlsPeer.h"
#include "platform/HostLookup.h"
#include "signon/SignOnSession.h"

namespace diagnostics {

namespace {

using topic::Server;

enum class Failure {
    None,
    NoTls,
    NameMismatch,
    CaFailure,
    NoRootCert,
    NoChannelBinding,
    NoPassword,
    PasswordRefused,
    Other,
};

Failure classify(const QString &message)
{
    if (message.isEmpty())
        return Failure::None;
    if (message.contains(QLatin1String("does not support SSL")))
        return Failure::NoTls;
    if (message.contains(QLatin1String("does not match host name")))
        return Failure::NameMismatch;
    if (message.contains(QLatin1String("certificate verify failed")))
        return Failure::CaFailure;
    if (message.contains(QLatin1String("root certificate file")))
        return Failure::NoRootCert;
    if (message.contains(QLatin1String("channel binding")))
        return Failure::NoChannelBinding;
    if (message.contains(QLatin1String("no password supplied")))
        return Failure::NoPassword;
    if (message.contains(QLatin1String("password authentication failed")))
        return Failure::PasswordRefused;
    return Failure::Other;
}

// Whether the failure came once TLS and the certificate's check were behind it.
bool afterCertificate(Failure failure)
{
    return failure == Failure::NoChannelBinding || failure == Failure::NoPassword || failure == Failure::PasswordRefused;
}

// One connection as the Service account to the management database, as a sign-on makes it.
struct Attempt {
    bool connected = false;
    QString message; // libpq's, when it failed
    Failure failure = Failure::None;
    bool tls = false;
    bool kerberosEncrypted = false; // GSSAPI encryption in place of TLS
    QString protocol;
    QString cipher;
    int serverVersion = 0;
    PeerCertificate certificate;
};

void configure(db::PgConnection &connection, const Target &target, const config::DeploymentSettings &settings,
               const db::ConnectionSecurity &security)
{
    connection.setServer(target.host);
    connection.setPort(target.port);
    connection.setDatabase(QLatin1String(config::ManagementDatabase));
    connection.setUsername(QLatin1String(config::ServiceAccount));
    connection.setConnectTimeout(settings.connectTimeoutSeconds);
    connection.setReplyTimeout(settings.replyTimeoutSeconds);
    connection.setSecurity(security);
}

Attempt attempt(db::PgConnection &connection)
{
    Attempt result;
    try {
        connection.Open();
    } catch (const std::exception &error) {
        const auto *dbError = dynamic_cast<const db::DbError *>(&error);
        result.message = dbError ? dbError->message() : QString::fromUtf8(error.what());
        result.failure = classify(result.message);
        if (result.failure == Failure::None)
            result.failure = Failure::Other;
        return result;
    }
    result.connected = true;
    const db::LibPq &pq = db::pq();
    PGconn *link = connection.handle();
    result.tls = pq.PQsslInUse(link) == 1;
    result.kerberosEncrypted = pq.PQgssEncInUse(link) == 1;
    if (result.tls) {
        result.protocol = QString::fromUtf8(pq.PQsslAttribute(link, "protocol"));
        result.cipher = QString::fromUtf8(pq.PQsslAttribute(link, "cipher"));
        result.certificate = peerCertificate(pq.PQsslStruct(link, "OpenSSL"));
    }
    result.serverVersion = pq.PQserverVersion(link);
    return result;
}

QString versionText(int version)
{
    if (version >= 100000)
        return QStringLiteral("%1.%2").arg(version / 10000).arg(version % 10000);
    return QStringLiteral("%1.%2.%3").arg(version / 10000).arg(version / 100 % 100).arg(version % 100);
}

QString certificateText(const PeerCertificate &certificate)
{
    if (!certificate.read)
        return QStringLiteral("its subject could not be read (%1)").arg(certificate.why);
    QString text = QStringLiteral("subject %1").arg(certificate.subject.isEmpty() ? QStringLiteral("(empty)")
                                                                                  : certificate.subject);
    if (!certificate.names.isEmpty())
        text += QStringLiteral(", made for %1").arg(certificate.names.join(QStringLiteral(", ")));
    return text;
}

} // namespace

ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                          const SecurityInForce &inForce, signon::SignOnSession &session)
{
    ServerOutcome outcome;
    const Target target = targetOf(options, settings);
    if (!target.problem.isEmpty()) {
        report.error(Server, target.problem);
        return outcome;
    }
    outcome.target = target;
    const QString name = QStringLiteral("%1:%2").arg(target.host, QString::number(target.port));
    const QString chosen = options.server.isEmpty() ? QStringLiteral("the first preset")
                                                    : QStringLiteral("given on the command line");
    // The name's addresses, as the connection looks them up.
    const std::string host = target.host.toStdString();
    if (platform::isNumericAddress(host)) {
        report.ok(Server, QStringLiteral("%1 (%2) is an address: nothing to look up").arg(name, chosen));
    } else {
        const platform::HostLookupResult found = platform::lookupHost(host, settings.connectTimeoutSeconds * 1000);
        if (found.status != platform::HostLookupResult::Status::Found) {
            report.error(Server, QStringLiteral("%1 (%2): the name does not resolve (%3)")
                                     .arg(name, chosen,
                                          found.status == platform::HostLookupResult::Status::TimedOut
                                              ? QStringLiteral("no answer within %1 s").arg(settings.connectTimeoutSeconds)
                                              : QString::fromStdString(found.error)));
            return outcome;
        }
        QStringList addresses;
        for (const std::string &address : found.addresses)
            addresses << QString::fromStdString(address);
        addresses.removeDuplicates();
        report.ok(Server, QStringLiteral("%1 (%2) resolves to %3").arg(name, chosen, addresses.join(QStringLiteral(", "))));
    }
    if (!inForce.usable)
        return outcome;

    // 1. The management connection exactly as the server step makes it.
    configure(session.con_KEZ, target, settings, inForce.security);
    const Attempt signOn = attempt(session.con_KEZ);
    const QString as = QStringLiteral("as %1 to %2").arg(QLatin1String(config::ServiceAccount),
                                                         QLatin1String(config::ManagementDatabase));
    if (signOn.connected) {
        outcome.reached = true;
        report.ok(Server, QStringLiteral("connected %1 with the password file and the security in force").arg(as));
    } else {
        report.error(Server, QStringLiteral("the connection %1 fails, so every sign-on fails: %2").arg(as, signOn.message));
    }

    // Where the server was not reached at all (refused, no answer), the tries below would
    // only wait out the same time again.
    const bool reachable = signOn.connected || signOn.failure != Failure::Other;

    // 2. The certificate, checked as verify-full would (stricter than the settings, so the
    //    password goes nowhere the settings would not send it).
    Attempt verified = signOn;
    if (reachable && inForce.sslMode != QLatin1String("verify-full")) {
        db::PgConnection strict(QStringLiteral("check_certificate"));
        db::ConnectionSecurity security = inForce.security;
        security.sslMode = QStringLiteral("verify-full");
        configure(strict, target, settings, security);
        verified = attempt(strict);
    }
    // 3. Channel binding, asked for outright (stricter again).
    Attempt bound = signOn;
    if (reachable && inForce.channelBinding != QLatin1String("require")) {
        db::PgConnection binding(QStringLiteral("check_channel_binding"));
        db::ConnectionSecurity security = inForce.security;
        security.channelBinding = QStringLiteral("require");
        configure(binding, target, settings, security);
        bound = attempt(binding);
    }
    // TLS in use, from the first of the tries that connected.
    const Attempt *connectedOne = signOn.connected ? &signOn
                             : verified.connected ? &verified
                             : bound.connected ? &bound
                                               : nullptr;
    if (connectedOne && connectedOne->tls) {
        report.ok(Server, QStringLiteral("TLS in use: %1, %2").arg(connectedOne->protocol, connectedOne->cipher));
    } else if (connectedOne && connectedOne->kerberosEncrypted) {
        report.warning(Server, QStringLiteral("the link is Kerberos-encrypted (GSSAPI, gssencmode %1), not TLS")
                                   .arg(inForce.gssEncMode));
    } else if (connectedOne) {
        report.error(Server, QStringLiteral("no TLS on the connection: everything, passwords included, travels readable"));
    } else if (signOn.failure == Failure::NoTls || verified.failure == Failure::NoTls) {
        report.error(Server, QStringLiteral("the server does not offer TLS (%1)")
                                 .arg(signOn.failure == Failure::NoTls ? signOn.message : verified.message));
    } else {
        report.warning(Server, QStringLiteral("TLS not checked: no connection got that far"));
    }

    // The certificate, judged only from a TLS link: where Kerberos encryption is allowed, a
    // connection that failed after the handshake may have had no TLS at all.
    const QString root = inForce.rootCert;
    const bool kerberosAllowed = inForce.gssEncMode != QLatin1String("disable");
    if (verified.connected && !verified.tls) {
        report.warning(Server, verified.kerberosEncrypted
                                   ? QStringLiteral("no certificate was checked: the link is Kerberos-encrypted, not "
                                                    "TLS (gssencmode %1); the server was proven by its Kerberos key, "
                                                    "not by the authority in %2")
                                         .arg(inForce.gssEncMode, root)
                                   : QStringLiteral("no certificate was checked: the link is not TLS"));
    } else if (!verified.connected && afterCertificate(verified.failure) && kerberosAllowed) {
        report.warning(Server, QStringLiteral("certificate not judged: the connection failed after its handshake, which "
                                              "may have been Kerberos encryption rather than TLS (gssencmode %1): %2")
                                   .arg(inForce.gssEncMode, verified.message));
    } else if (verified.connected || afterCertificate(verified.failure)) {
        const Attempt &shownFrom = verified.connected ? verified : (connectedOne ? *connectedOne : verified);
        report.ok(Server, QStringLiteral("certificate matches the name %1 and is signed by the authority in %2%3")
                              .arg(target.host, root,
                                   shownFrom.certificate.read || shownFrom.connected
                                       ? QStringLiteral("; ") + certificateText(shownFrom.certificate)
                                       : QString()));
    } else if (verified.failure == Failure::NameMismatch) {
        // libpq's message names what the certificate was made for. The check does not connect
        // again with a weaker check of the certificate to read more of it: that would send
        // the Service account's proof to a server the settings would not send it to.
        report.error(Server, QStringLiteral("certificate is not made for the name %1 (%2)").arg(target.host, verified.message));
    } else if (verified.failure == Failure::CaFailure) {
        report.error(Server, QStringLiteral("certificate is not signed by the authority in %1 (%2)").arg(root, verified.message));
    } else if (verified.failure == Failure::NoRootCert) {
        report.error(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
    } else if (verified.failure == Failure::NoTls) {
        report.error(Server, QStringLiteral("certificate: none, the server offers no TLS"));
    } else {
        report.error(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
    }

    // SCRAM with channel binding.
    if (bound.connected) {
        report.ok(Server, QStringLiteral("SCRAM with channel binding offered (a login with channel_binding=require "
                                         "succeeds)"));
    } else if (bound.failure == Failure::NoChannelBinding) {
        report.error(Server, QStringLiteral("SCRAM with channel binding not offered: %1").arg(bound.message));
    } else {
        report.warning(Server, QStringLiteral("channel binding not checked: %1").arg(bound.message));
    }

    // The server's version.
    if (connectedOne && connectedOne->serverVersion > 0)
        report.ok(Server, QStringLiteral("PostgreSQL %1").arg(versionText(connectedOne->serverVersion)));
    else
        report.warning(Server, QStringLiteral("server version not read: no connection succeeded"));
    return outcome;
}

} // namespace diagnostics
