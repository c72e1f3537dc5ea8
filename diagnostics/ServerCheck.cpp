#include "diagnostics/ServerCheck.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "diagnostics/AddressCheck.h"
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
    connection.setPasswordFile(settings.passFile);
    connection.setTargetSessionAttrs(settings.targetSessionAttrs);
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

// The name's addresses, as the connection looks them up, added to `walked`. Returns the line
// of a failure.
std::optional<qsizetype> reportName(CheckReport &report, const Target &target, const QString &chosen,
                                    const config::DeploymentSettings &settings, std::vector<TargetAddress> &walked)
{
    const QString name = QStringLiteral("%1:%2").arg(target.host, QString::number(target.port));
    switch (hostForm(target.host)) {
    case HostForm::Address:
        report.ok(Server, QStringLiteral("%1 (%2) is an address: nothing to look up").arg(name, chosen));
        walked.push_back({target.host, target.host});
        return std::nullopt;
    case HostForm::List:
        return checkListFound(report, target, chosen, settings, walked);
    case HostForm::ForLibpq:
        report.ok(Server, QStringLiteral("%1 (%2) goes to libpq as written (a socket folder): libpq finds it itself")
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
    for (const QString &address : std::as_const(addresses))
        walked.push_back({target.host, address});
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

// What the tries found beyond the connection itself: TLS, the certificate, channel binding
// and the version, each once. Where the sign-on's connection failed (signOnLine), what no try
// could settle is gathered into one skipped line that names it; where the sign-on works, a
// stricter try's finding is a warning (the sign-on survives it, the password is at risk).
class Findings {
public:
    Findings(CheckReport &report, const Tries &tries, const Target &target, const SecurityInForce &inForce,
             std::optional<qsizetype> signOnLine)
        : report_(report), tries_(tries), target_(target), root_(inForce.rootCert), gssEncMode_(inForce.gssEncMode),
          signOnLine_(signOnLine)
    {
    }

    void tls()
    {
        const Attempt *connected = tries_.connected;
        if (connected && connected->tls)
            report_.ok(Server, QStringLiteral("TLS in use: %1, %2").arg(connected->protocol, connected->cipher));
        else if (connected && connected->kerberosEncrypted)
            report_.warning(Server, QStringLiteral("the link is Kerberos-encrypted (GSSAPI, gssencmode %1), not TLS")
                                        .arg(gssEncMode_));
        else if (connected)
            report_.warning(Server, QStringLiteral("no TLS on the connection: everything, passwords included, travels "
                                                   "readable"));
        else if (!toldAbove(tries_.signOn, {Failure::NoTls}))
            notChecked_ << QStringLiteral("TLS");
    }

    // Judged only from a TLS link: where Kerberos encryption is allowed, a connection that
    // failed after its handshake may have had no TLS at all.
    void certificate()
    {
        const Attempt &verified = tries_.verified;
        const bool kerberosAllowed = gssEncMode_ != QLatin1String("disable");
        if (verified.connected && !verified.tls) {
            report_.warning(Server, verified.kerberosEncrypted
                                        ? QStringLiteral("no certificate was checked: the link is Kerberos-encrypted, "
                                                         "not TLS (gssencmode %1); the server was proven by its "
                                                         "Kerberos key, not by the authority in %2")
                                              .arg(gssEncMode_, root_)
                                        : QStringLiteral("no certificate was checked: the link is not TLS"));
        } else if (!verified.connected && afterCertificate(verified.failure) && kerberosAllowed) {
            report_.warning(Server, QStringLiteral("certificate not judged: the connection failed after its handshake, "
                                                   "which may have been Kerberos encryption rather than TLS "
                                                   "(gssencmode %1): %2")
                                        .arg(gssEncMode_, verified.message));
        } else if (verified.connected || afterCertificate(verified.failure)) {
            const Attempt &shownFrom = verified.connected ? verified : (tries_.connected ? *tries_.connected : verified);
            report_.ok(Server, QStringLiteral("certificate matches the name %1 and is signed by the authority in %2%3")
                                   .arg(target_.host, root_,
                                        shownFrom.certificate.read || shownFrom.connected
                                            ? QStringLiteral("; ") + certificateText(shownFrom.certificate)
                                            : QString()));
        } else if (toldAbove(verified, {Failure::NameMismatch, Failure::CaFailure, Failure::NoRootCert})
                   || (verified.failure == Failure::NoTls
                       && (tries_.connected || toldAbove(verified, {Failure::NoTls})))) {
            // Said by the connection's line, or there is no TLS and so no certificate (the TLS line).
        } else if (verified.failure == Failure::NameMismatch) {
            // libpq's message names what the certificate was made for. The check does not
            // connect again with a weaker check of the certificate to read more of it: that
            // would send the Service account's proof to a server the settings would not send it to.
            report_.warning(Server, QStringLiteral("certificate is not made for the name %1 (%2)")
                                        .arg(target_.host, verified.message));
        } else if (verified.failure == Failure::CaFailure) {
            report_.warning(Server, QStringLiteral("certificate is not signed by the authority in %1 (%2)")
                                        .arg(root_, verified.message));
        } else if (verified.failure == Failure::NoRootCert) {
            report_.warning(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
        } else {
            notSettled(QStringLiteral("certificate"), verified);
        }
    }

    void channelBinding()
    {
        const Attempt &bound = tries_.bound;
        if (bound.connected)
            report_.ok(Server, QStringLiteral("SCRAM with channel binding offered (a login with channel_binding=require "
                                              "succeeds)"));
        else if (toldAbove(bound, {Failure::NoChannelBinding}))
            return; // said by the connection's line
        else if (bound.failure == Failure::NoChannelBinding)
            report_.warning(Server, QStringLiteral("SCRAM with channel binding not offered: %1").arg(bound.message));
        else
            notSettled(QStringLiteral("channel binding"), bound);
    }

    void version()
    {
        if (tries_.connected && tries_.connected->serverVersion > 0)
            report_.ok(Server, QStringLiteral("PostgreSQL %1").arg(versionText(tries_.connected->serverVersion)));
        else
            notChecked_ << QStringLiteral("the server's version");
    }

    // The one line for all that no try settled.
    void notCheckedLine()
    {
        if (notChecked_.isEmpty())
            return;
        const QString what = notChecked_.size() == 1
                                 ? notChecked_.first()
                                 : notChecked_.mid(0, notChecked_.size() - 1).join(QStringLiteral(", "))
                                       + QStringLiteral(" and ") + notChecked_.last();
        if (signOnLine_)
            report_.skipped(Server, what + QStringLiteral(" not checked"), *signOnLine_);
        else
            report_.warning(Server, what + QStringLiteral(" not checked: no connection got that far"));
    }

private:
    // Whether the connection's line has already said what this try found: the same failure,
    // and one of those that the line names in words.
    bool toldAbove(const Attempt &one, std::initializer_list<Failure> causes) const
    {
        return signOnLine_ && one.failure == tries_.signOn.failure
               && std::find(causes.begin(), causes.end(), one.failure) != causes.end();
    }

    void notSettled(const QString &what, const Attempt &one)
    {
        if (signOnLine_)
            notChecked_ << what;
        else
            report_.warning(Server, QStringLiteral("%1 not checked: %2").arg(what, one.message));
    }

    CheckReport &report_;
    const Tries &tries_;
    const Target &target_;
    const QString root_;
    const QString gssEncMode_;
    const std::optional<qsizetype> signOnLine_;
    QStringList notChecked_;
};

} // namespace

ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const Target &target,
                          const config::DeploymentSettings &settings, const SecurityInForce &inForce,
                          std::optional<qsizetype> noPassword, signon::SignOnSession &session)
{
    ServerOutcome outcome;
    if (!target.problem.isEmpty()) {
        outcome.failedLine = report.error(Server, target.problem);
        return outcome;
    }
    outcome.target = target;
    const QString chosen = options.server.isEmpty() ? QStringLiteral("the first preset")
                                                    : QStringLiteral("given on the command line");
    std::vector<TargetAddress> addresses;
    if (const auto failed = reportName(report, target, chosen, settings, addresses)) {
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
    } else if (signOn.failure == Failure::NoPassword && noPassword) {
        // The password file's line above says why.
        signOnLine = report.skipped(Server, QStringLiteral("the connection %1 fails for want of a password").arg(as),
                                    *noPassword);
    } else {
        // libpq's message once, here; the lines below that it decides are not repeated.
        const QString cause = causeText(signOn.failure, target, root);
        signOnLine = report.error(Server, QStringLiteral("the connection %1 fails, so every sign-on fails: %2%3")
                                              .arg(as, cause.isEmpty() ? QString() : cause + QStringLiteral(" ("),
                                                   signOn.message + (cause.isEmpty() ? QString() : QStringLiteral(")"))));
    }
    Findings findings(report, tries, target, inForce, signOnLine);
    findings.tls();
    findings.certificate();
    findings.channelBinding();
    findings.version();
    findings.notCheckedLine();
    // Several addresses: what each of them is.
    checkEachAddress(report, target, addresses, settings, inForce);
    outcome.failedLine = signOnLine;
    outcome.linkMade = signOn.connected || afterCertificate(signOn.failure);
    return outcome;
}

} // namespace diagnostics
