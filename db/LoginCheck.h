#pragma once

#include "db/PgConnection.h"
#include "platform/HostLookup.h"

#include <QString>

namespace db {

struct LoginTarget {
    QString server;
    int port = 0;
    QString database;
    QString user;
    QString password;         // exactly as typed; empty is a password too
    ConnectionSecurity security;
    int connectTimeoutSeconds = 15;
    // Looks the server's name up; empty for the system's (a test gives another).
    platform::Resolver resolver;
    // Which kind of server may judge the login (libpq's target_session_attrs).
    QString targetSessionAttrs = QStringLiteral("any");
};

// Lets the server judge a user name and password: connects with exactly these values
// (neither PGPASSWORD nor a password file can stand in) and disconnects at once.
// True when the server accepts the login, false when it refuses the password (a wrong
// one, or none where one is asked for). An empty user name is refused without connecting:
// libpq would take the system's login name in its place. Any other failure to connect,
// a login the server's rules refuse whatever the password included, throws DbError with
// the server's or libpq's message, for an administrator to act on.
//
// With a connection alongside, that one is opened at the same time, so that the two cost
// the time of one: a refused login drops it at once; when the login is accepted it is left
// connected, or its own failure is thrown. When both fail, the login's outcome counts.
// The server's name is looked up once for both when they name the same server, and each
// connection takes a step only when its own socket is ready or its time is up.
bool loginAccepted(const LoginTarget &target, PgConnection *alongside = nullptr);

// The security the check connects with (loginAccepted() applies it). It is the configured
// one, except for single sign-on: with no password typed and the server's certificate
// checked against its name (sslmode verify-full, from the settings or, where they name
// none, as libpq takes it: a service's, PGSSLMODE, its default), channel binding is not
// required. No password is sent then, and the certificate already proves whom the Kerberos
// exchange is made with, so nobody between can pass it on; libpq allows channel binding
// only with SCRAM and would refuse every Kerberos login. Under any weaker sslmode channel
// binding stays as configured: there it is what stops such a relay.
ConnectionSecurity loginCheckSecurity(const ConnectionSecurity &configured, const QString &password);

// A password file that no file can be (a path below a file), for a connection that must
// find no password besides the one it is given.
QString unusablePasswordFile();

} // namespace db
