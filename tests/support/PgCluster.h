#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// A private PostgreSQL cluster for one test program: initdb and pg_ctl in a temporary
// folder (as the postgres user when the tests run as root), scram-sha-256 on 127.0.0.1
// and on its own socket, on a free port. TCP logins are taken over TLS only, with a server
// certificate for 127.0.0.1 and localhost signed by a certificate authority made for the
// run. Stopped and removed at exit, and on SIGINT, SIGTERM, SIGHUP, SIGABRT and SIGSEGV.
class PgCluster {
public:
    // Started on first use.
    static PgCluster &instance();
    // Lets TCP logins without TLS in too; only before the first instance() (a benchmark
    // that measures the protocol's own round trips).
    static void acceptPlainConnections();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    const QString &superPassword() const { return superPassword_; }
    const QString &directory() const { return directory_; }
    // The certificate of the run's certificate authority (PEM), which signed the server's.
    QString caFile() const { return directory_ + QStringLiteral("/tls/ca.crt"); }

    // Runs SQL (several statements allowed) as the superuser; throws std::runtime_error.
    void exec(const QString &database, const QString &sql) const;
    // The first column of the first row of a query run as the superuser ("" for none or NULL).
    QString scalar(const QString &database, const QString &sql) const;
    QStringList column(const QString &database, const QString &sql) const;

    void stop();
    void start();
    bool running() const { return running_; }

    ~PgCluster();

private:
    PgCluster();
    void run(const QString &program, const QStringList &arguments) const;
    QString binary(const QString &name) const;
    void makeCertificates();
    void handToPostgres(const QString &path) const;

    QString directory_;
    QString dataDirectory_;
    QString binDirectory_;
    QString superPassword_;
    int port_ = 0;
    bool running_ = false;
    bool asPostgresUser_ = false;
};

} // namespace testsupport
