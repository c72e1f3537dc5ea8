#pragma once

#include "db/PgConnection.h"
#include "tests/support/PgCluster.h"

#include <QString>

namespace testsupport {

// The databases of the program on the private cluster: the Service account "zav", the
// server-page login "o", a Management database and Company databases built from the
// SQL in tests/sql. libpq's password file (PGPASSFILE) holds the Service account's password,
// as a deployment's would.
class ZavDatabases {
public:
    // Starts the cluster and builds the roles and the two templates, once per test program.
    static PgCluster &prepare();
    // The roles and the two templates alone, on a cluster of this program (prepare() does
    // it) or on one that other programs will reach from outside.
    static void makeRolesAndTemplates(const PgCluster &cluster);

    static QString serviceAccountPassword();
    static QString serverUserPassword();   // password of the login role "o"
    static QString passwordFile();

    // A fresh Management database "zav_kez" with no rows.
    static void freshManagement();
    // A fresh Company database of that name with no operators.
    static void freshCompany(const QString &name);
    // Drops a database, closing whatever sessions it still has.
    static void drop(const QString &name);
    // A new empty database of that name, built by the SQL given.
    static void freshDatabase(const QString &name, const QString &sql);
    // Points a connection at a database of the cluster as the Service account, with the
    // hardened security below.
    static void pointAt(db::PgConnection &connection, const QString &database);
    // How the program is meant to be deployed: TLS with the server's identity checked
    // against the run's certificate authority, and SCRAM bound to that TLS channel.
    static db::ConnectionSecurity hardenedSecurity();
    // A server setting as it stands in the session at the other end of a connection's open
    // link, read by one statement sent on that link that changes nothing; the connection
    // object is only looked at. Says "(not connected)" or "(failed: ...)" otherwise.
    static QString currentSetting(const db::PgConnection &connection, const QString &name);

    // Adds a company for a user: a row of schema_name and one of utiliz_schema.
    static void addCompany(const QString &schemaName, const QString &firma, const QString &user,
                           bool discontinued = false);
    // Adds an operator with the digest of the password, and menu rows.
    static void addOperator(const QString &company, const QString &name, const QString &password,
                            const QStringList &applications = {});
    // Steers what o_login answers in a company; a null QVariant gives NULL.
    static void setLoginOutcome(const QString &company, const QVariant &danusuperlogin, const QVariant &logedIn,
                                const QVariant &logErr, const QVariant &days);
    static int loginCalls(const QString &company);
    // The rate documents a company received through o_preluare_curs_bnr, oldest first, as text.
    static QStringList rateDocuments(const QString &company);
    // Puts a stand-in o_login in a company that sleeps for a minute and answers nothing,
    // and puts the real one back.
    static void makeLoginSleep(const QString &company);
    static void restoreLogin(const QString &company);

    // Writes a password file with the given lines for the Service account.
    static void writePasswordFile(const QString &managementPassword, const QString &companyPassword);

    // SQL literal of a value, for fixture statements only.
    static QString literal(const QVariant &value);
};

} // namespace testsupport
