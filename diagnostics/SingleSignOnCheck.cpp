/*
 * Finds out whether the user given with --user gets in without a password, and how.
 * checkSingleSignOn first reports the desktop's Kerberos ticket, then uses the results of the
 * earlier security and server steps to decide whether a login makes sense, and then makes a real
 * one. A failed login is sorted by its cause; after a successful one the server is asked how it
 * authenticated the session. That question and the look at the link's encryption both need the
 * open connection, so they come before Close.
 */
#include "diagnostics/SingleSignOnCheck.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/LoginCheck.h"
#include "db/PgConnection.h"
#include "diagnostics/CheckText.h"
#include "platform/KerberosTicket.h"

namespace diagnostics {

namespace {

using topic::SingleSignOn;

// Informs only: nothing is returned, and the login is tried with or without a ticket, since a
// server may let a user in without asking for one.
void reportTicket(CheckReport &report)
{
    const platform::KerberosTicket ticket = platform::kerberosTicket();
    const QString detail = QString::fromStdString(ticket.detail);
    switch (ticket.status) {
    case platform::KerberosTicket::Status::Held: {
        QString text = QStringLiteral("a Kerberos ticket is there for %1")
                           .arg(ticket.principal.empty() ? QStringLiteral("(a user the system does not name)")
                                                         : QString::fromStdString(ticket.principal));
        // A negative secondsLeft leaves the time out. The division drops part minutes: 3599
        // seconds are shown as 59 min, 59 seconds as 0 min.
        if (ticket.secondsLeft >= 0)
            text += QStringLiteral(", valid %1 min more").arg(ticket.secondsLeft / 60);
        report.ok(SingleSignOn, text);
        break;
    }
    case platform::KerberosTicket::Status::None:
        report.ok(SingleSignOn, QStringLiteral("no Kerberos ticket on this desktop (%1)").arg(detail));
        break;
    case platform::KerberosTicket::Status::Unavailable:
        report.warning(SingleSignOn, QStringLiteral("Kerberos tickets not checked: %1").arg(detail));
        break;
    }
}

// How the link of a connection made without a password was authenticated, asked of the
// server about its own session.
QString howAuthenticated(db::PgConnection &connection, bool *kerberos)
{
    *kerberos = false;
    try {
        // pg_stat_gssapi has a row for each server process, so the pid filter picks out this very
        // session. A server without that view answers with an error, which the catch below
        // handles.
        const db::PgResultPtr row = connection.exec(
            QByteArrayLiteral("select gss_authenticated, principal from pg_stat_gssapi where pid = pg_backend_pid()"), {});
        const db::LibPq &pq = db::pq();
        // PostgreSQL writes a true boolean as "t" in text form. No row, or any other value, goes
        // on to the last return with the flag still false.
        if (pq.PQntuples(row.get()) == 1 && QByteArray(pq.PQgetvalue(row.get(), 0, 0)) == "t") {
            *kerberos = true;
            return QStringLiteral("the server asked for Kerberos (GSSAPI) and took the ticket of %1")
                .arg(QString::fromUtf8(pq.PQgetvalue(row.get(), 0, 1)));
        }
    } catch (const db::DbError &error) {
        // The login itself has worked, so a failed query only leaves the manner open. The flag
        // stays false, and the caller then reports a warning.
        return QStringLiteral("how is not known (%1)").arg(error.message());
    }
    return QStringLiteral("the server asked for no password and no ticket at all (trust, peer or a client "
                          "certificate)");
}

// Tells how the link is encrypted, which is separate from how the user was authenticated: a login
// by Kerberos ticket can still run over TLS or over a link without encryption.
QString linkText(PGconn *link)
{
    const db::LibPq &pq = db::pq();
    if (pq.PQsslInUse(link) == 1)
        return QStringLiteral("over TLS");
    if (pq.PQgssEncInUse(link) == 1)
        return QStringLiteral("over a Kerberos-encrypted link, not TLS");
    return QStringLiteral("over a link without encryption");
}

} // namespace

void checkSingleSignOn(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                       const SecurityInForce &inForce, const ServerOutcome &server)
{
    if (options.user.isEmpty()) {
        report.ok(SingleSignOn, QStringLiteral("skipped (give --user NAME to see whether that user signs on with no "
                                               "password)"));
        return;
    }
    // Comes before the tests below, so the ticket is reported even when no login can be tried.
    reportTicket(report);
    // It needs a server and a security libpq takes, not the Service account's login.
    const QString notTried = QStringLiteral("a login of %1 without a password not tried").arg(options.user);
    // The refusal holds the report line that explains it, and the skipped entry points there. It
    // is tested before the server, so it is the cause named when both stand in the way.
    if (inForce.refusal) {
        report.skipped(SingleSignOn, notTried, *inForce.refusal);
        return;
    }
    // Where the server's link itself fails, a login over it fails alike: that line says why.
    if (!server.target || !inForce.usable || (!server.linkMade && server.failedLine)) {
        // A server that refused only the Service account's login does not by itself lead here:
        // linkMade is then true, and a set failedLine does not count against the try.
        if (server.failedLine)
            report.skipped(SingleSignOn, notTried, *server.failedLine);
        else
            report.warning(SingleSignOn, notTried + QStringLiteral(": no server to try it on"));
        return;
    }

    // The server step's own check with an empty password box: no password, no password
    // file, and the security a sign-on would use (channel binding waived under verify-full).
    db::PgConnection login(QStringLiteral("check_single_sign_on"));
    login.setServer(server.target->host);
    login.setPort(server.target->port);
    login.setDatabase(QLatin1String(config::ManagementDatabase));
    login.setUsername(options.user);
    login.setEmptyPasswordMeansNone(true);
    // Without this libpq would look in the user's default password file, and a password found
    // there would pass for a sign-on without one.
    login.setPasswordFile(db::unusablePasswordFile());
    login.setSecurity(db::loginCheckSecurity(inForce.security, QString()));
    login.setConnectTimeout(settings.connectTimeoutSeconds);
    login.setReplyTimeout(settings.replyTimeoutSeconds);
    try {
        login.Open();
    } catch (const db::DbError &error) {
        const QString message = error.message();
        // 28P01 is PostgreSQL's code for an invalid password. It is tested first because a code is
        // exact, while the branches after it go by words in the message. This is an ok line: a
        // server that asks for a password is a normal outcome.
        if (error.sqlState() == u"28P01") {
            report.ok(SingleSignOn, QStringLiteral("%1 does not sign on without a password: the server asks %1 for a "
                                                   "password")
                                        .arg(options.user));
        } else if (message.contains(QLatin1String("GSSAPI")) || message.contains(QLatin1String("Kerberos"))) {
            // A message that names both Kerberos and channel binding ends here, as this branch
            // comes first. One that names neither goes to the last branch, which quotes it
            // unsorted.
            report.warning(SingleSignOn, QStringLiteral("the server asks %1 for Kerberos (GSSAPI), but the login "
                                                        "fails: %2")
                                             .arg(options.user, message));
        } else if (message.contains(QLatin1String("channel binding"))) {
            report.warning(SingleSignOn, QStringLiteral("the server asks %1 for a login that cannot be bound to the TLS "
                                                        "link (Kerberos, say), and channel_binding %2 refuses it below "
                                                        "sslmode verify-full: %3")
                                             .arg(options.user, inForce.channelBinding, message));
        } else {
            report.warning(SingleSignOn, QStringLiteral("%1 does not sign on without a password: %2")
                                             .arg(options.user, message));
        }
        // Each failed login leaves here, so the code below can count on an open connection.
        return;
    }
    bool kerberos = false;
    const QString how = howAuthenticated(login, &kerberos);
    const QString text = QStringLiteral("%1 signs on without a password, %2: %3")
                             .arg(options.user, linkText(login.handle()), how);
    login.Close();
    // The flag decides, not the wording: a trust login and one whose manner could not be found out
    // both get the warning.
    if (kerberos)
        report.ok(SingleSignOn, text);
    else
        report.warning(SingleSignOn, text + QStringLiteral("; anyone who types that name gets the company list"));
}

} // namespace diagnostics
