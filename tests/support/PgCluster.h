#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// A private PostgreSQL cluster for one test program: initdb and pg_ctl in a temporary
// folder (as the postgres user when the tests run as root), scram-sha-256 on 127.0.0.1
// and on its own socket, on a free port. Stopped and removed at exit, and on SIGINT,
// SIGTERM, SIGHUP, SIGABRT and SIGSEGV.
class PgCluster {
public:
    // Started on first use.
    static PgCluster &instance();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    const QString &superPassword() const { return superPassword_; }
    const QString &directory() const { return directory_; }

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

    QString directory_;
    QString dataDirectory_;
    QString binDirectory_;
    QString superPassword_;
    int port_ = 0;
    bool running_ = false;
    bool asPostgresUser_ = false;
};

} // namespace testsupport
