#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

typedef struct pg_conn PGconn;

namespace db {

class PgConnection;
struct ConnectionSecurity;

// The data layer's diagnostic log ("zav.db"), off unless QT_LOGGING_RULES turns it on:
// each connection's target and TLS state, each statement's name and time. Never a value
// sent or received, a password or a server's error text.
Q_DECLARE_LOGGING_CATEGORY(logDb)

// A connection being made: its target and the security asked for.
void logConnecting(const PgConnection &connection, const ConnectionSecurity &security);
// A connection made: its target and whether TLS is in use, with which protocol and cipher.
void logConnected(const PgConnection &connection, PGconn *conn);
// A connection that failed, with the SQLSTATE or the kind of failure only.
void logConnectFailed(const PgConnection &connection, const QString &why);
void logClosed(const PgConnection &connection);

// Logs, when it goes out of scope, how long a statement took under its component's name,
// or that it failed.
class StatementLog {
public:
    StatementLog(const QString &name, const char *what);
    StatementLog(const QString &name, const char *what, const QElapsedTimer &started);
    ~StatementLog();
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;

    void setRows(int rows) { rows_ = rows; }

private:
    QString name_;
    const char *what_;
    QElapsedTimer timer_;
    int exceptionsBefore_;
    int rows_ = -1;
};

} // namespace db
