/*
 * Works out which addresses a server list leads to and what answers at each, writing findings to
 * the shared CheckReport. checkListFound splits the list, pushes host and address pairs into
 * `found`, and returns an error line's number when nothing can serve. checkEachAddress takes such
 * pairs, opens one probe connection per pair, and reports its TLS and, through roleOf, its role.
 * Both split target.host with db::serverHosts, but only checkListFound reports a failed split, so
 * it has to run first for that cause to be told.
 */
#include "diagnostics/AddressCheck.h"

#include "db/AddressWalk.h"
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "diagnostics/CheckText.h"
#include "platform/HostLookup.h"

namespace diagnostics {

namespace {

using topic::Server;

// Whether the server at the other end of an open link is a standby: the in_hot_standby
// setting it reports (servers from 14 on), else its own answer.
QString roleOf(db::PgConnection &connection)
{
    const db::LibPq &pq = db::pq();
    PGconn *link = connection.handle();
    // libpq keeps the settings a server reports while connecting, so this needs no query; null
    // means the server did not report this one, and the select below asks instead.
    if (const char *standby = pq.PQparameterStatus(link, "in_hot_standby"))
        return QLatin1String(standby) == u"on" ? QStringLiteral("standby (in_hot_standby is on)")
                                                : QStringLiteral("primary (in_hot_standby is off)");
    // A DbError becomes the role's text instead of leaving the method, so checkEachAddress can
    // still write the block and go on to the next address.
    try {
        const db::PgResultPtr result = connection.exec("select pg_is_in_recovery()", {});
        return QLatin1String(pq.PQgetvalue(result.get(), 0, 0)) == u"t"
                   ? QStringLiteral("standby (pg_is_in_recovery() is true)")
                   : QStringLiteral("primary (pg_is_in_recovery() is false)");
    } catch (const db::DbError &error) {
        return QStringLiteral("not read (%1)").arg(error.message());
    }
}

} // namespace

std::optional<qsizetype> checkListFound(CheckReport &report, const Target &target, const QString &chosen,
                                        const config::DeploymentSettings &settings, std::vector<TargetAddress> &found)
{
    QStringList hosts;
    try {
        hosts = db::serverHosts(target.host);
    } catch (const db::DbError &error) {
        return report.error(Server, QStringLiteral("%1 (%2): %3").arg(shown(target.host), chosen, error.message()));
    }
    const QString port = QString::number(target.port);
    const QString from = QStringLiteral("in the list %1").arg(chosen);
    // Held back until the whole list is looked up: whether such a name is an error or a warning
    // depends on whether any other host gave an address.
    QStringList unresolved;
    for (const QString &host : std::as_const(hosts)) {
        const QString name = QStringLiteral("%1:%2").arg(host, port);
        const std::string bytes = host.toStdString();
        if (platform::isNumericAddress(bytes)) {
            report.ok(Server, QStringLiteral("%1 (%2) is an address: nothing to look up").arg(name, from));
            // Host and address are equal here, which checkEachAddress later uses to pick the
            // shorter heading.
            found.push_back({host, host});
            continue;
        }
        // The setting is in seconds and the look-up takes milliseconds: 10 becomes 10000.
        const platform::HostLookupResult answer = platform::lookupHost(bytes, settings.connectTimeoutSeconds * 1000);
        if (answer.status != platform::HostLookupResult::Status::Found) {
            const QString why = answer.status == platform::HostLookupResult::Status::TimedOut
                                    ? QStringLiteral("no answer within %1 s").arg(settings.connectTimeoutSeconds)
                                    : QString::fromStdString(answer.error);
            unresolved << QStringLiteral("%1 (%2): the name does not resolve (%3)").arg(name, from, why);
            continue;
        }
        QStringList addresses;
        for (const std::string &address : answer.addresses)
            addresses << QString::fromStdString(address);
        // Keeps the first of each, so the order stays: a, b, a becomes a, b. This works within one
        // host only; two hosts that share an address each keep their own pair.
        addresses.removeDuplicates();
        for (const QString &address : std::as_const(addresses))
            found.push_back({host, address});
        report.ok(Server, QStringLiteral("%1 (%2) resolves to %3").arg(name, from, addresses.join(QStringLiteral(", "))));
    }
    // In a list a name that does not resolve is passed over; with nothing left, nothing serves.
    std::optional<qsizetype> failed;
    // With two hosts of which one resolves, `found` holds something, the other name is a warning
    // and `failed` stays empty. With neither resolving, both are errors and `failed` ends as the
    // number of the last one.
    for (const QString &line : std::as_const(unresolved)) {
        if (found.empty())
            failed = report.error(Server, line);
        else
            report.warning(Server, line + QStringLiteral("; a sign-on passes it over"));
    }
    return failed;
}

void checkEachAddress(CheckReport &report, const Target &target, const std::vector<TargetAddress> &addresses,
                      const config::DeploymentSettings &settings, const SecurityInForce &inForce)
{
    QStringList hosts;
    try {
        hosts = db::serverHosts(target.host);
    } catch (const db::DbError &) {
        return; // reported with the look-up
    }
    // Stands before the early return below, so the warning also appears when no address is probed.
    if (hosts.size() > 1 && settings.targetSessionAttrs != u"read-write" && settings.targetSessionAttrs != u"primary")
        report.warning(Server,
                       QStringLiteral("several hosts are named and target_session_attrs is %1, so a standby may "
                                      "serve the sign-on, where the rate hand-over and a password change fail; "
                                      "set target_session_attrs=read-write in [database]")
                           .arg(shown(settings.targetSessionAttrs)));
    if (addresses.size() < 2 || !inForce.usable || inForce.refusal)
        return;
    for (const TargetAddress &one : addresses) {
        // The connection a sign-on makes, held to this one address, and taking any kind of
        // server, so that each shows what it is.
        db::PgConnection probe(QStringLiteral("check_address"));
        // The server stays the host as named in the list; only the resolver below ties the probe
        // to one address.
        probe.setServer(one.host);
        const std::string address = one.address.toStdString();
        // Captures the address by value, so the resolver keeps its own copy. It ignores the name
        // it is asked for and answers with this one address, so a name with several addresses
        // cannot lead the probe to another of them.
        probe.setResolver([address](const std::string &) {
            platform::HostLookupResult result;
            result.status = platform::HostLookupResult::Status::Found;
            result.addresses = {address};
            return result;
        });
        probe.setPort(target.port);
        probe.setDatabase(QLatin1String(config::ManagementDatabase));
        probe.setUsername(QLatin1String(config::ServiceAccount));
        probe.setConnectTimeout(settings.connectTimeoutSeconds);
        probe.setReplyTimeout(settings.replyTimeoutSeconds);
        probe.setSecurity(inForce.security);
        probe.setTargetSessionAttrs(QStringLiteral("any"));
        // For a host db1 that resolved to an address A the heading reads "address A of db1, port
        // 5432"; for an address written in the list itself, "address A, port 5432".
        const QString heading = one.host == one.address ? QStringLiteral("address %1, port %2").arg(one.address, QString::number(target.port))
                                                        : QStringLiteral("address %1 of %2, port %3")
                                                              .arg(one.address, one.host, QString::number(target.port));
        try {
            probe.Open();
        } catch (const db::DbError &error) {
            // Only a warning, since this says nothing about the other addresses, which the loop
            // still tries.
            report.warning(Server, QStringLiteral("%1:\nnot reached: %2").arg(heading, error.message()));
            continue;
        }
        const db::LibPq &pq = db::pq();
        PGconn *link = probe.handle();
        // Protocol and cipher are asked for only with TLS in use; without it libpq has none to
        // give.
        const QString tls = pq.PQsslInUse(link) == 1
                                ? QStringLiteral("TLS: %1, %2")
                                      .arg(QString::fromUtf8(pq.PQsslAttribute(link, "protocol")),
                                           QString::fromUtf8(pq.PQsslAttribute(link, "cipher")))
                                : QStringLiteral("TLS: none");
        // Has to come before Close(): roleOf reads from the open link and may run a query on it.
        const QString role = roleOf(probe);
        const QString block = QStringLiteral("%1:\nreached\n%2\nrole: %3").arg(heading, tls, role);
        // An address that was reached without TLS is still an error; the block's text is the same
        // either way.
        if (pq.PQsslInUse(link) == 1)
            report.ok(Server, block);
        else
            report.error(Server, block);
        probe.Close();
    }
}

} // namespace diagnostics
