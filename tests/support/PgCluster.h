#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// A private PostgreSQL cluster for one test program: initdb and pg_ctl in a temporary
// folder (as the postgres user when the tests run as root), scram-sha-256 on 127.0.0.1
// and on its own socket, on a free port. TCP logins are taken over TLS only, with a server
// certificate for 127.0.0.1 and localhost signed by a certificate authority made for the
// run. Stopped and removed at exit, and on SIGINT, SIGTERM, SIGHUP, SIGABRT and SIGSEGV.
//
// Given ZAV_TEST_PG_PORT (with ZAV_TEST_PG_HOST, ZAV_TEST_PG_CA_FILE and
// ZAV_TEST_PG_SUPER_PASSWORD; with ZAV_TEST_SLOT=<s>, the same names as
// ZAV_TEST_<s>_PG_...), it starts nothing and stands for a cluster started outside
// the test program, with the program's roles and templates already made: how the Windows
// test programs, run under Wine, reach the cluster that tests/windows/windows_test_services
// started on Linux. Such a cluster cannot be stopped or started from here. A Windows build
// has only this form.
class PgCluster {
public:
    // Started on first use.
    static PgCluster &instance();
    // Lets TCP logins without TLS in too; only before the first instance() (a benchmark
    // that measures the protocol's own round trips).
    static void acceptPlainConnections();
    // Makes the cluster a primary that a streaming standby can follow: it listens on
    // 127.0.0.1 and 127.0.0.2, takes TLS logins from all of 127.0.0.0/8 and replication from
    // 127.0.0.1, logs every connection, and its certificate also names 127.0.0.2, 127.0.0.3,
    // "zav-primary" and "zav-standby". Only before the first instance().
    static void servePrimary();

    const QString &host() const { return host_; }
    int port() const { return port_; }
    const QString &superPassword() const { return superPassword_; }
    const QString &directory() const { return directory_; }
    // The certificate of the run's certificate authority (PEM), which signed the server's.
    const QString &caFile() const { return caFile_; }
    // Started outside this program (see above); its directory() is then a temporary
    // folder of this program's own, for the files a test writes.
    bool external() const { return external_; }

    // Runs SQL (several statements allowed) as the superuser; throws std::runtime_error.
    void exec(const QString &database, const QString &sql) const;
    // The first column of the first row of a query run as the superuser ("" for none or NULL).
    QString scalar(const QString &database, const QString &sql) const;
    QStringList column(const QString &database, const QString &sql) const;

    // Replaces pg_hba.conf with these lines (each ending in a newline) and has the server
    // load them; the next connection meets them. defaultAccessRules() are the lines of the
    // start. Only on a cluster of this program.
    void setAccessRules(const QByteArray &lines);
    QByteArray defaultAccessRules() const;
    // Copies a Kerberos keytab into the cluster's folder, hands it to the server's user and
    // makes it the server's krb_server_keyfile, loaded before this returns.
    void useKerberosKeytab(const QString &keytab);

    void stop();
    void start();
    bool running() const { return running_; }

    // With servePrimary(): a standby made from this cluster by pg_basebackup -R, on
    // 127.0.0.3 at the same port, with the same certificate; started, and returns once it
    // streams. Stopped and removed with the cluster. Once made, it is only started again.
    // A cluster started outside (ZAV_TEST_PG_STANDBY_LOGS names the folder of both
    // servers' logs) has its standby already; only this form exists on Windows.
    void startStandby();
    // Asks the standby to stop once its sessions end (pg_ctl stop -m smart), without
    // waiting: until then it refuses new connections as shutting down. startStandby()
    // then waits for it to stop and starts it again.
    void beginStandbySmartStop();
    // Stops this cluster at once, as a crash would (pg_ctl stop -m immediate).
    void stopImmediately();
    // Makes the standby a primary (pg_ctl promote), returning once it takes writes.
    void promoteStandby();
    bool standbyRunning() const { return standbyRunning_; }
    // The same queries as the superuser on the server at that address (the standby's).
    QString scalarAt(const QString &host, const QString &database, const QString &sql) const;
    // Everything the server logged so far: this cluster's, or the standby's.
    QString logDirectory() const { return external_ ? logDirectory_ : directory_; }
    QString serverLog() const;
    QString standbyLog() const;

    ~PgCluster();

private:
    PgCluster();
    void run(const QString &program, const QStringList &arguments) const;
    QString binary(const QString &name) const;
    void makeCertificates();
    void handToPostgres(const QString &path) const;

    void startLocal();
    // Has the server load its configuration files again, and waits until it has.
    void reloadConfiguration();

    QString host_ = QStringLiteral("127.0.0.1");
    QString caFile_;
    bool external_ = false;
    QString directory_;
    QString dataDirectory_;
    QString binDirectory_;
    QString superPassword_;
    int port_ = 0;
    bool running_ = false;
    bool asPostgresUser_ = false;
    void startStandbyServer();
    QString standbyDirectory_;
    bool standbyRunning_ = false;
    bool standbyStopping_ = false;
    QString logDirectory_; // an outside cluster's, where its logs can be read
};

} // namespace testsupport
