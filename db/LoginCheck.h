#pragma once

#include <QString>

namespace db {

class PgConnection;

struct LoginTarget {
    QString server;
    int port = 0;
    QString database;
    QString user;
    QString password;         // exactly as typed; empty is a password too
    QString sslMode;
    QString unusablePasswordFile; // a path no file can stand at
};

// Lets the server judge a user name and password: connects with exactly these values
// (neither PGPASSWORD nor a password file can stand in) and disconnects at once.
// True when the server accepts the login, false when it refuses the authentication;
// any other failure to connect throws DbError with libpq's message.
//
// With a connection alongside, that one is opened at the same time, so that the two cost
// the time of one: a refused login drops it at once; when the login is accepted it is left
// connected, or its own failure is thrown. When both fail, the login's outcome counts.
bool loginAccepted(const LoginTarget &target, PgConnection *alongside = nullptr);

} // namespace db
