#include "diagnostics/ServerCheck.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "diagnostics/CheckText.h"
#include "diagnostics/TlsPeer.h"
#include "platform/HostLookup.h"
#include "signon/SignOnSession.h"

#include <algorithm>
#include <initializer_list>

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

// The three tries: the sign-on's own, and the stricter ones where the settings are weaker.
struct Tries {
    Attempt signOn;
    Attempt verified; // as verify-full would (the sign-on's own where it is verify-full)
    Attempt bound;    // with channel_binding=require (the sign-on's own where it requires it)
    const Attempt *connected = nullptr; // the first that connected
};

Tries tryAll(const Target &target, const config::DeploymentSettings &settings, const SecurityInForce &inForce,
             signon::SignOnSession &session)
{
    Tries tries;
    // 1. The management connection exactly as the server step makes it.
    configure(session.con_KEZ, target, settings, inForce.security);
    tries.signOn = attempt(session.con_KEZ);
    tries.verified = tries.signOn;
    tries.bound = tries.signOn;
    // Where the server was not reached at all (refused, no answer), the tries below would
    // only wait out the same time again.
    const bool reachable = tries.signOn.connected || tries.signOn.failure != Failure::Other;
    // 2. The certificate, checked as verify-full would (stricter than the settings, so the
    //    password goes nowhere the settings would not send it).
    if (reachable && inForce.sslMode != QLatin1String("verify-full")) {
        db::PgConnection strict(QStringLiteral("check_certificate"));
        db::ConnectionSecurity security = inForce.security;
        security.sslMode = QStringLiteral("verify-full");
        configure(strict, target, settings, security);
        tries.verified = attempt(strict);
    }
    // 3. Channel binding, asked for outright (stricter again).
    if (reachable && inForce.channelBinding != QLatin1String("require")) {
        db::PgConnection binding(QStringLiteral("check_channel_binding"));
        db::ConnectionSecurity security = inForce.security;
        security.channelBinding = QStringLiteral("require");
        configure(binding, target, settings, security);
        tries.bound = attempt(binding);
    }
    for (const Attempt *one : {&tries.signOn, &tries.verified, &tries.bound}) {
        if (one->connected) {
            tries.connected = one;
            break;
        }
    }
    return tries;
}

// The name's addresses, as the connection looks them up. Returns the line of a failure.
std::optional<qsizetype> reportName(CheckReport &report, const Target &target, const QString &chosen,
                                    const config::DeploymentSettings &settings)
{
    const QString name = QStringLiteral("%1:%2").arg(target.host, QString::number(target.port));
    switch (hostForm(target.host)) {
    case HostForm::Address:
        report.ok(Server, QStringLiteral("%1 (%2) is an address: nothing to look up").arg(name, chosen));
        return std::nullopt;
    case HostForm::ForLibpq:
        report.ok(Server, QStringLiteral("%1 (%2) goes to libpq as written (a list of hosts, or a socket folder): "
                                         "libpq looks each host up itself")
                              .arg(name, chosen));
        return std::nullopt;
    case HostForm::Name:
        break;
    }
    const platform::HostLookupResult found =
        platform::lookupHost(target.host.toStdString(), settings.connectTimeoutSeconds * 1000);
    if (found.status != platform::HostLookupResult::Status::Found) {
        return report.error(Server, QStringLiteral("%1 (%2): the name does not resolve (%3)")
                                        .arg(name, chosen,
                                             found.status == platform::HostLookupResult::Status::TimedOut
                                                 ? QStringLiteral("no answer within %1 s").arg(settings.connectTimeoutSeconds)
                                                 : QString::fromStdString(found.error)));
    }
    QStringList addresses;
    for (const std::string &address : found.addresses)
        addresses << QString::fromStdString(address);
    addresses.removeDuplicates();
    report.ok(Server, QStringLiteral("%1 (%2) resolves to %3").arg(name, chosen, addresses.join(QStringLiteral(", "))));
    return std::nullopt;
}

// What a failed sign-on's connection failed on, in words, where a later line would say it.
QString causeText(Failure failure, const Target &target, const QString &root)
{
    switch (failure) {
    case Failure::NoTls:
        return QStringLiteral("the server does not offer TLS");
    case Failure::NameMismatch:
        return QStringLiteral("the certificate is not made for the name %1").arg(target.host);
    case Failure::CaFailure:
        return QStringLiteral("the certificate is not signed by the authority in %1").arg(root);
    case Failure::NoRootCert:
        return QStringLiteral("the root certificate file cannot be used");
    case Failure::NoChannelBinding:
        return QStringLiteral("SCRAM with channel binding not offered");
    case Failure::NoPassword:
        return QStringLiteral("no password for the Service account");
    case Failure::PasswordRefused:
        return QStringLiteral("the password is refused");
    case Failure::None:
    case Failure::Other:
        break;
    }
    return {};
}

} // namespace

ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                          const SecurityInForce &inForce, signon::SignOnSession &session)
{
    ServerOutcome outcome;
    const Target target = targetOf(options, settings);
    if (!target.problem.isEmpty()) {
        outcome.failedLine = report.error(Server, target.problem);
        return outcome;
    }
    outcome.target = target;
    const QString chosen = options.server.isEmpty() ? QStringLiteral("the first preset")
                                                    : QStringLiteral("given on the command line");
    if (const auto failed = reportName(report, target, chosen, settings)) {
        outcome.failedLine = failed;
        return outcome;
    }
    // libpq would refuse every connection with this security: said once, above.
    if (inForce.refusal) {
        outcome.failedLine = report.skipped(Server, QStringLiteral("connection not tried"), *inForce.refusal);
        return outcome;
    }

    const Tries tries = tryAll(target, settings, inForce, session);
    const Attempt &signOn = tries.signOn;
    const QString as = QStringLiteral("as %1 to %2").arg(QLatin1String(config::ServiceAccount),
                                                         QLatin1String(config::ManagementDatabase));
    const QString root = inForce.rootCert;
    std::optional<qsizetype> signOnLine;
    if (signOn.connected) {
        outcome.reached = true;
        report.ok(Server, QStringLiteral("connected %1 with the password file and the security in force").arg(as));
    } else {
        // libpq's message once, here; the lines below that it decides are not repeated.
        const QString cause = causeText(signOn.failure, target, root);
        signOnLine = report.error(Server, QStringLiteral("the connection %1 fails, so every sign-on fails: %2%3")
                                              .arg(as, cause.isEmpty() ? QString() : cause + QStringLiteral(" ("),
                                                   signOn.message + (cause.isEmpty() ? QString() : QStringLiteral(")"))));
    }
    // Whatever no try could settle: one line, after the failure it depends on.
    QStringList notChecked;
    // A finding of a stricter try that the sign-on itself does not need is a warning: the
    // sign-on works, but the password is at risk.
    const auto notSettled = [&](const QString &what, const Attempt &one) {
        if (signOnLine)
            notChecked << what;
        else
            report.warning(Server, QStringLiteral("%1 not checked: %2").arg(what, one.message));
    };
    // Whether the connection's line has already said what this try found: the same failure,
    // and one of those that the line names in words.
    const auto toldAbove = [&](const Attempt &one, std::initializer_list<Failure> causes) {
        return signOnLine && one.failure == signOn.failure
               && std::find(causes.begin(), causes.end(), one.failure) != causes.end();
    };

    // TLS in use, from the first of the tries that connected.
    if (tries.connected && tries.connected->tls)
        report.ok(Server, QStringLiteral("TLS in use: %1, %2").arg(tries.connected->protocol, tries.connected->cipher));
    else if (tries.connected)
        report.warning(Server, QStringLiteral("no TLS on the connection: everything, passwords included, travels readable"));
    else if (!toldAbove(signOn, {Failure::NoTls}))
        notChecked << QStringLiteral("TLS");

    // The certificate.
    const Attempt &verified = tries.verified;
    if (verified.connected || afterCertificate(verified.failure)) {
        const Attempt &shownFrom = verified.connected ? verified : (tries.connected ? *tries.connected : verified);
        report.ok(Server, QStringLiteral("certificate matches the name %1 and is signed by the authority in %2%3")
                              .arg(target.host, root,
                                   shownFrom.certificate.read || shownFrom.connected
                                       ? QStringLiteral("; ") + certificateText(shownFrom.certificate)
                                       : QString()));
    } else if (toldAbove(verified, {Failure::NameMismatch, Failure::CaFailure, Failure::NoRootCert})
               || (verified.failure == Failure::NoTls && (tries.connected || toldAbove(verified, {Failure::NoTls})))) {
        // Said by the connection's line, or there is no TLS and so no certificate (the TLS line).
    } else if (verified.failure == Failure::NameMismatch) {
        // libpq's message names what the certificate was made for. The check does not connect
        // again with a weaker check of the certificate to read more of it: that would send
        // the Service account's proof to a server the settings would not send it to.
        report.warning(Server, QStringLiteral("certificate is not made for the name %1 (%2)").arg(target.host, verified.message));
    } else if (verified.failure == Failure::CaFailure) {
        report.warning(Server, QStringLiteral("certificate is not signed by the authority in %1 (%2)").arg(root, verified.message));
    } else if (verified.failure == Failure::NoRootCert) {
        report.warning(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
    } else {
        notSettled(QStringLiteral("certificate"), verified);
    }

    // SCRAM with channel binding.
    const Attempt &bound = tries.bound;
    if (bound.connected)
        report.ok(Server, QStringLiteral("SCRAM with channel binding offered (a login with channel_binding=require "
                                         "succeeds)"));
    else if (toldAbove(bound, {Failure::NoChannelBinding}))
        ; // said by the connection's line
    else if (bound.failure == Failure::NoChannelBinding)
        report.warning(Server, QStringLiteral("SCRAM with channel binding not offered: %1").arg(bound.message));
    else
        notSettled(QStringLiteral("channel binding"), bound);

    // The server's version.
    if (tries.connected && tries.connected->serverVersion > 0)
        report.ok(Server, QStringLiteral("PostgreSQL %1").arg(versionText(tries.connected->serverVersion)));
    else
        notChecked << QStringLiteral("the server's version");

    if (!notChecked.isEmpty()) {
        const QString what = notChecked.size() == 1
                                 ? notChecked.first()
                                 : notChecked.mid(0, notChecked.size() - 1).join(QStringLiteral(", "))
                                       + QStringLiteral(" and ") + notChecked.last();
        if (signOnLine)
            report.skipped(Server, what + QStringLiteral(" not checked"), *signOnLine);
        else
            report.warning(Server, what + QStringLiteral(" not checked: no connection got that far"));
    }
    outcome.failedLine = signOnLine;
    return outcome;
}

} // namespace diagnostics
