/*
 * Writes the connection and statement lines of the data layer to one logging category. The
 * connection functions share a helper that words the target, which takes in the user name but not
 * the password. StatementLog works by scope: its constructor notes the time and the exceptions in
 * flight, and its destructor picks the wording from both and from the row count.
 */
#include "db/Log.h"

#include "db/LibPq.h"
#include "db/PgConnection.h"

#include <exception>

namespace db {

// Off by default, warnings included; QT_LOGGING_RULES="zav.db=true" turns it on.
Q_LOGGING_CATEGORY(logDb, "zav.db", QtFatalMsg)

namespace {

QString orDefault(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("libpq's default") : value;
}

// One arg() call fills all four places in a single pass, so a database named "%4" is shown as it
// is and not replaced by the user name.
QString target(const PgConnection &c)
{
    return QStringLiteral("server %1, port %2, database %3, user %4")
        .arg(c.server(), QString::number(c.port()), c.database(), c.username());
}

} // namespace

void logConnecting(const PgConnection &connection, const ConnectionSecurity &security)
{
    if (!logDb().isDebugEnabled())
        return;
    // An empty gssEncMode is shown as "disable", not as libpq's default, because the connection's
    // pinned keywords already set gssencmode='disable'.
    qCDebug(logDb).noquote() << QStringLiteral("%1: connecting to %2; sslmode %3, channel_binding %4, sslrootcert %5, "
                                               "gssencmode %6")
                                    .arg(connection.name(), target(connection), orDefault(security.sslMode),
                                         orDefault(security.channelBinding), orDefault(security.sslRootCert),
                                         security.gssEncMode.isEmpty() ? QStringLiteral("disable") : security.gssEncMode);
}

void logConnected(const PgConnection &connection, PGconn *conn)
{
    // Checked first because the libpq calls below run before qCDebug could skip them.
    if (!logDb().isDebugEnabled())
        return;
    QString tls = pq().PQgssEncInUse(conn) == 1 ? QStringLiteral("TLS not in use, Kerberos-encrypted (GSSAPI)")
                                                 : QStringLiteral("TLS not in use");
    if (pq().PQsslInUse(conn) == 1) {
        const char *protocol = pq().PQsslAttribute(conn, "protocol");
        const char *cipher = pq().PQsslAttribute(conn, "cipher");
        tls = QStringLiteral("TLS in use (%1, %2)")
                  .arg(QString::fromLatin1(protocol ? protocol : "?"), QString::fromLatin1(cipher ? cipher : "?"));
    }
    qCDebug(logDb).noquote() << QStringLiteral("%1: connected to %2; %3").arg(connection.name(), target(connection), tls);
}

void logConnectFailed(const PgConnection &connection, const QString &why)
{
    qCDebug(logDb).noquote() << QStringLiteral("%1: connection to %2 failed (%3)")
                                    .arg(connection.name(), target(connection), why.isEmpty() ? QStringLiteral("no SQLSTATE") : why);
}

void logClosed(const PgConnection &connection)
{
    qCDebug(logDb).noquote() << QStringLiteral("%1: closed").arg(connection.name());
}

// Only the pointer to what is kept, so its text must outlive this object.
StatementLog::StatementLog(const QString &name, const char *what)
    : name_(name), what_(what), exceptionsBefore_(std::uncaught_exceptions())
{
    timer_.start();
}

// Counts from a timer the caller started earlier, so time spent before construction is included.
StatementLog::StatementLog(const QString &name, const char *what, const QElapsedTimer &started)
    : name_(name), what_(what), timer_(started), exceptionsBefore_(std::uncaught_exceptions())
{
}

StatementLog::~StatementLog()
{
    if (!logDb().isDebugEnabled())
        return;
    // A timer that was never started has no meaningful elapsed time and is logged as 0 ms.
    const qint64 ms = timer_.isValid() ? timer_.elapsed() : 0;
    // Compared with the count at construction, not with zero: an object made while one exception
    // already unwinds (1 before, 1 now) has not failed, whereas 2 now means its own scope threw.
    if (std::uncaught_exceptions() > exceptionsBefore_)
        qCDebug(logDb).noquote() << QStringLiteral("%1: %2 failed after %3 ms").arg(name_, QLatin1String(what_)).arg(ms);
    else if (rows_ >= 0)
        qCDebug(logDb).noquote()
            << QStringLiteral("%1: %2 took %3 ms, rows: %4").arg(name_, QLatin1String(what_)).arg(ms).arg(rows_);
    else
        qCDebug(logDb).noquote() << QStringLiteral("%1: %2 took %3 ms").arg(name_, QLatin1String(what_)).arg(ms);
}

} // namespace db
