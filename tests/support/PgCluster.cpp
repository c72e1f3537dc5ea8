/*
 * Gives a test program one PostgreSQL server, either started outside and described by environment
 * variables, or made from nothing in a temporary folder with initdb, openssl and pg_ctl. The flags
 * set by servePrimary() and acceptPlainConnections() shape the configuration, access rules and
 * certificate, so they have to be set before instance() builds the cluster. SQL goes over a new
 * TLS connection as the superuser for each call. A local cluster is removed by the destructor at
 * exit, or by a signal handler when a fatal signal ends the program.
 */
#include "tests/support/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <utility>
#include <stdexcept>

#ifndef _WIN32
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#ifndef _WIN32

// What the signal handlers need, prepared beforehand: only async-signal-safe calls there.
volatile pid_t postmasterPid = 0;
// A fixed buffer, because the handler may not allocate memory. An empty string means there is no
// folder to remove.
char removeCommand[4096] = {};

// Stops the server and leaves the removal of its folder to a detached shell, since deleting a tree
// is not possible with async-signal-safe calls alone. setsid() takes that shell out of the
// program's session, so that a signal to the terminal's process group does not end it too.
void onFatalSignal(int signal)
{
    if (postmasterPid > 0)
        ::kill(postmasterPid, SIGQUIT); // immediate shutdown
    if (removeCommand[0]) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            ::execl("/bin/sh", "sh", "-c", removeCommand, static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    // With the default action restored, the signal raised again ends the program in the usual way,
    // and whoever started it sees the true cause of death.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The port is free only until the probe closes at return; startLocal() therefore tries again with
// another one when the server cannot start.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    return probe.serverPort();
}

// Only letters and digits, without the easily confused l, I, O, 0 and 1, so the password needs no
// escaping in the colon-separated password file of the standby. The alphabet has 57 characters and
// a terminating zero: sizeof gives 58, and bounded(57) picks an index from 0 to 56.
QString randomSecret()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString secret;
    for (int i = 0; i < 24; ++i)
        secret += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return secret;
}

#endif

// Both flags are read while the cluster is being built and again by defaultAccessRules(). Their
// setters refuse a change once holder() is filled, so the rules cannot drift away from the files
// already written.
bool plainAccepted = false;
bool primaryServed = false;

// The folder of an external cluster's test files, removed at exit.
std::unique_ptr<QTemporaryDir> &externalFolder()
{
    static std::unique_ptr<QTemporaryDir> folder;
    return folder;
}

std::unique_ptr<PgCluster> &holder()
{
    static std::unique_ptr<PgCluster> cluster;
    return cluster;
}

// Owns a libpq connection and closes it on every way out, exceptions included. It can be moved but
// not copied, so that one connection is not finished twice; a moved-from object holds null, which
// PQfinish() ignores.
struct Conn {
    PGconn *conn;
    Conn(PGconn *c) : conn(c) {}
    Conn(Conn &&other) noexcept : conn(std::exchange(other.conn, nullptr)) {}
    Conn(const Conn &) = delete;
    ~Conn() { PQfinish(conn); }
};

} // namespace

PgCluster &PgCluster::instance()
{
    auto &cluster = holder();
    if (!cluster) {
        cluster.reset(new PgCluster);
        // Registered after holder()'s static object was made, so it runs before that object's
        // destructor. A constructor that throws leaves the holder empty and registers nothing, and
        // the next call tries again.
        std::atexit([] { holder().reset(); });
    }
    return *cluster;
}

// Needed before startStandby(): it makes the primary listen on a second address, write WAL for
// replication, admit replication logins and carry a certificate with the standby's address.
void PgCluster::servePrimary()
{
    if (holder())
        throw std::runtime_error("the test cluster is already running: a primary is made before it starts");
    primaryServed = true;
}

void PgCluster::acceptPlainConnections()
{
    if (holder())
        throw std::runtime_error("the test cluster is already running: plain connections are set before it starts");
    plainAccepted = true;
}

QString PgCluster::binary(const QString &name) const
{
    return binDirectory_ + QLatin1Char('/') + name;
}

PgCluster::PgCluster()
{
    // ZAV_TEST_SLOT=<s> picks a second cluster's variables, ZAV_TEST_<s>_PG_...
    const QByteArray slot = qgetenv("ZAV_TEST_SLOT");
    // With ZAV_TEST_SLOT=B the port is read from ZAV_TEST_B_PG_PORT, without a slot from
    // ZAV_TEST_PG_PORT. That one variable decides between an outside cluster and a local one.
    const QByteArray prefix = slot.isEmpty() ? QByteArray("ZAV_TEST_PG_") : "ZAV_TEST_" + slot + "_PG_";
    if (qEnvironmentVariableIsSet(prefix + "PORT")) {
        external_ = true;
        port_ = qEnvironmentVariableIntValue(prefix + "PORT");
        if (qEnvironmentVariableIsSet(prefix + "HOST"))
            host_ = qEnvironmentVariable(prefix + "HOST");
        caFile_ = QDir::fromNativeSeparators(qEnvironmentVariable(prefix + "CA_FILE"));
        superPassword_ = qEnvironmentVariable(prefix + "SUPER_PASSWORD");
        // Text that is no number is read as port 0 and ends here as well.
        if (port_ <= 0 || caFile_.isEmpty() || superPassword_.isEmpty())
            throw std::runtime_error("ZAV_TEST_PG_PORT needs ZAV_TEST_PG_CA_FILE and ZAV_TEST_PG_SUPER_PASSWORD");
        // The outside server keeps its data elsewhere; this folder only gives the tests a place
        // for their own files, as directory_ does with a local cluster.
        externalFolder() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zav_kez-test-XXXXXX"));
        if (!externalFolder()->isValid())
            throw std::runtime_error("cannot make a temporary folder for the test files");
        directory_ = externalFolder()->path();
        // Set at once, so that start() returns without doing anything, while stop() gets as far as
        // its refusal.
        running_ = true;
        // A primary with its standby, started outside too: where its logs are.
        standbyRunning_ = qEnvironmentVariableIsSet(prefix + "STANDBY_LOGS");
        logDirectory_ = QDir::fromNativeSeparators(qEnvironmentVariable(prefix + "STANDBY_LOGS"));
        return;
    }
#ifdef _WIN32
    throw std::runtime_error("a Windows test program needs the cluster started outside it (ZAV_TEST_PG_PORT)");
#else
    startLocal();
#endif
}

#ifndef _WIN32
// The order of the steps matters: the removal command is ready before the signal handlers are
// installed, the folder belongs to the server's user before initdb runs in it, and certificates,
// settings and access rules are in place before the first start.
void PgCluster::startLocal()
{
    // A folder named by ZAV_PG_BINDIR wins over Debian's usual place, and PATH comes last. The
    // folder that holds initdb is then used for the other server tools too, so that they belong to
    // one installation.
    for (const QString &candidate : {qEnvironmentVariable("ZAV_PG_BINDIR"), QStringLiteral("/usr/lib/postgresql/15/bin")}) {
        if (!candidate.isEmpty() && QFileInfo(candidate + QStringLiteral("/initdb")).isExecutable()) {
            binDirectory_ = candidate;
            break;
        }
    }
    if (binDirectory_.isEmpty()) {
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        if (initdb.isEmpty())
            throw std::runtime_error("PostgreSQL 15 server binaries not found (set ZAV_PG_BINDIR)");
        binDirectory_ = QFileInfo(initdb).absolutePath();
    }

    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/zav_kez-pg-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder for the test cluster");
    directory_ = QString::fromLocal8Bit(pattern);
    caFile_ = directory_ + QStringLiteral("/tls/ca.crt");
    dataDirectory_ = directory_ + QStringLiteral("/data");
    // The second of sleep gives the server, which the handler has just told to quit, time to end
    // before its files disappear.
    std::snprintf(removeCommand, sizeof removeCommand, "sleep 1; rm -rf '%s'", pattern.constData());

    // PostgreSQL refuses to run as root. The tools then run as the postgres user, who could not
    // enter the folder otherwise, because mkdtemp() opens it to its owner only.
    asPostgresUser_ = ::geteuid() == 0;
    if (asPostgresUser_) {
        const passwd *pg = ::getpwnam("postgres");
        if (!pg)
            throw std::runtime_error("running as root, but there is no postgres user to run the cluster");
        if (::chown(pattern.constData(), pg->pw_uid, pg->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster folder to the postgres user");
    }

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV})
        std::signal(sig, onFatalSignal);

    superPassword_ = randomSecret();
    // initdb takes the password from a file, so that it does not show on a command line. The file
    // changes owner when the tools run as postgres, and is removed as soon as initdb is done.
    const QString passwordFile = directory_ + QStringLiteral("/superpw");
    {
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the superuser password file");
        file.write(superPassword_.toUtf8() + '\n');
    }
    if (asPostgresUser_) {
        const passwd *pg = ::getpwnam("postgres");
        [[maybe_unused]] int rc = ::chown(passwordFile.toLocal8Bit().constData(), pg->pw_uid, pg->pw_gid);
    }
    run(binary(QStringLiteral("initdb")),
        {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-U"), QStringLiteral("postgres"),
         QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth=scram-sha-256"),
         QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")});
    QFile::remove(passwordFile);

    makeCertificates();
    QFile conf(dataDirectory_ + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append))
        throw std::runtime_error("cannot write postgresql.conf of the test cluster");
    // Appended lines win over those initdb wrote, because the last setting of a name counts.
    // Durability is switched off for speed: the data does not outlive the run. arg() fills all
    // three places marked %1 with the cluster's folder.
    conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%1'\n"
                              "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                              "max_connections = 40\nshared_buffers = 16MB\nlc_messages = 'C'\n"
                              "shared_preload_libraries = 'pg_stat_statements'\n"
                              "ssl = on\nssl_cert_file = '%1/tls/server.crt'\nssl_key_file = '%1/tls/server.key'\n")
                   .arg(directory_)
                   .toUtf8());
    if (primaryServed)
        conf.write("listen_addresses = '127.0.0.1,127.0.0.2'\nlog_connections = on\nwal_level = replica\n"
                   "max_wal_senders = 4\nwal_keep_size = '64MB'\n");
    conf.close();
    // Logins over TCP only with TLS (unless a benchmark asked for plain ones too); the
    // cluster's own socket stays for nobody but the superuser's tools.
    QFile hba(dataDirectory_ + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write pg_hba.conf of the test cluster");
    hba.write(defaultAccessRules());
    hba.close();
    // A port found free can be taken by another test program before the server binds it:
    // then try another.
    for (int attempt = 1;; ++attempt) {
        // The port goes to the server on pg_ctl's command line in start(), not into
        // postgresql.conf, so another attempt needs no change to the files. After the third
        // failure the error is passed on.
        port_ = freePort();
        try {
            start();
            break;
        } catch (const std::runtime_error &) {
            if (attempt == 3)
                throw;
        }
    }
}

#else
void PgCluster::startLocal() {}
#endif

QByteArray PgCluster::defaultAccessRules() const
{
    QByteArray lines = "local all all scram-sha-256\n"
                       "hostssl all all 127.0.0.1/32 scram-sha-256\n";
    if (plainAccepted)
        lines += "hostnossl all all 127.0.0.1/32 scram-sha-256\n";
    if (primaryServed)
        lines += "hostssl all all 127.0.0.0/8 scram-sha-256\n"
                 "hostssl replication postgres 127.0.0.1/32 scram-sha-256\n";
    return lines;
}

// Replaces the whole file. The new lines still have to admit the postgres user with a password
// over TLS, since reloadConfiguration() logs in that way to see whether the change has arrived.
void PgCluster::setAccessRules(const QByteArray &lines)
{
    if (external_)
        throw std::runtime_error("the test cluster runs outside this program: its pg_hba.conf is not here");
    QFile hba(dataDirectory_ + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(lines) != lines.size())
        throw std::runtime_error("cannot write pg_hba.conf of the test cluster");
    // Closing writes out what QFile still buffers; the server must not read the file before that.
    hba.close();
    reloadConfiguration();
}

void PgCluster::useKerberosKeytab(const QString &keytab)
{
    if (external_)
        throw std::runtime_error("the test cluster runs outside this program: it takes no keytab from here");
    const QString copy = directory_ + QStringLiteral("/server.keytab");
    // QFile::copy() does not overwrite, so the copy of an earlier call has to go first. The server
    // gets its own copy because it may run as another user, who need not be able to read the
    // original.
    QFile::remove(copy);
    if (!QFile::copy(keytab, copy))
        throw std::runtime_error("cannot copy the keytab into the test cluster's folder");
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    handToPostgres(copy);
    // ALTER SYSTEM is not allowed inside a transaction block, so it has to be the only statement
    // in its exec() call. The setting takes effect with the reload that follows.
    exec(QStringLiteral("postgres"), QStringLiteral("alter system set krb_server_keyfile = '%1'").arg(copy));
    reloadConfiguration();
}

// pg_reload_conf() only sends the signal and returns before the files are read. Returning here
// without waiting would let a test log in under the old rules.
void PgCluster::reloadConfiguration()
{
    // A backend started after the server has loaded the files reports the new load time.
    const QString before = scalar(QStringLiteral("postgres"), QStringLiteral("select pg_conf_load_time()::text"));
    exec(QStringLiteral("postgres"), QStringLiteral("select pg_reload_conf()"));
    // Each scalar() opens a new connection and so asks a new backend. The pauses add up to five
    // seconds, 200 times 25 ms, and the time for the connections comes on top.
    for (int i = 0; i < 200; ++i) {
        if (scalar(QStringLiteral("postgres"), QStringLiteral("select pg_conf_load_time()::text")) != before)
            return;
        QThread::msleep(25);
    }
    throw std::runtime_error("the test cluster did not load its configuration again");
}

PgCluster::~PgCluster()
{
    if (external_) {
        externalFolder().reset();
        return;
    }
#ifndef _WIN32
    // The two stops are guarded separately, so that a standby that cannot be stopped does not keep
    // the primary from being stopped, and no exception leaves the destructor.
    try {
        if (standbyRunning_)
            run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-m"),
                                                   QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    } catch (...) {
    }
    try {
        stop();
    } catch (...) {
    }
    QDir(directory_).removeRecursively();
    // Cleared only after the removal, so that a signal arriving in between still leads to a
    // complete cleanup.
    removeCommand[0] = '\0';
#endif
}

#ifndef _WIN32

// Waits up to two minutes and throws with the program's output on a timeout, a crash or a non-zero
// exit code. As root it goes through runuser, from the cluster's folder, because the postgres user
// may have no access to the directory the tests were started in.
void PgCluster::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (asPostgresUser_) {
        process.setWorkingDirectory(directory_);
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), program} + arguments);
    } else {
        process.start(program, arguments);
    }
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(QStringLiteral("%1 failed: %2")
                                     .arg(QFileInfo(program).fileName(), QString::fromLocal8Bit(process.readAll()))
                                     .toStdString());
    }
}

// Does nothing unless the tests run as root; otherwise the files already belong to the user the
// server runs as.
void PgCluster::handToPostgres(const QString &path) const
{
    if (!asPostgresUser_)
        return;
    const passwd *pg = ::getpwnam("postgres");
    if (!pg || ::chown(path.toLocal8Bit().constData(), pg->pw_uid, pg->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.toStdString() + " to the postgres user");
}

void PgCluster::makeCertificates()
{
    // A certificate authority for this run, and the server's certificate for 127.0.0.1 and
    // localhost signed by it; elliptic-curve keys, which take no time to make.
    const QString tls = directory_ + QStringLiteral("/tls");
    if (!QDir().mkpath(tls))
        throw std::runtime_error("cannot make the folder of the test cluster's certificates");
    // -nodes leaves the keys without a passphrase, which the server could not ask for when it
    // starts in the background.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Started directly and not through run(), so the files belong to the user of the test program.
    // That is why the last step hands them to the postgres user.
    auto openssl = [](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            throw std::runtime_error("openssl could not make the test cluster's certificates: "
                                     + process.readAll().toStdString());
    };
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")} + newKey
            + QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=ZAV_KEZ test authority"), QStringLiteral("-addext"),
                          QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
                          tls + QStringLiteral("/ca.key"), QStringLiteral("-out"), tls + QStringLiteral("/ca.crt")});
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + newKey
            + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                          tls + QStringLiteral("/server.key"), QStringLiteral("-out"), tls + QStringLiteral("/server.csr")});
    {
        QFile extensions(tls + QStringLiteral("/server.ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the server certificate's extensions");
        extensions.write(primaryServed ? "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:127.0.0.2,IP:127.0.0.3,"
                                         "DNS:zav-primary,DNS:zav-standby\n"
                                       : "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    }
    // Signing with -CA needs a serial number from somewhere; a random one given here avoids a
    // serial file beside the authority's certificate.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), tls + QStringLiteral("/server.csr"),
             QStringLiteral("-CA"), tls + QStringLiteral("/ca.crt"), QStringLiteral("-CAkey"), tls + QStringLiteral("/ca.key"),
             QStringLiteral("-set_serial"), QString::number(QRandomGenerator::global()->bounded(1, 1 << 30)),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), tls + QStringLiteral("/server.ext"),
             QStringLiteral("-out"), tls + QStringLiteral("/server.crt")});
    // Nothing more is signed in this run.
    for (const char *spent : {"/ca.key", "/server.csr", "/server.ext"})
        QFile::remove(tls + QLatin1String(spent));
    // The server does not start with a private key of its own user that the group or others can
    // read.
    QFile::setPermissions(tls + QStringLiteral("/server.key"), QFile::ReadOwner | QFile::WriteOwner);
    // The empty name stands for the folder itself.
    for (const char *file : {"", "/server.key", "/server.crt"})
        handToPostgres(tls + QLatin1String(file));
}

// Can be called again after a stop: data directory and port stay the same, so clients find the
// server where it was. pg_ctl waits up to 60 seconds until the server is up, and throws through
// run() if it is not.
void PgCluster::start()
{
    if (running_)
        return;
    if (external_)
        throw std::runtime_error("the test cluster runs outside this program: it cannot be started here");
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-l"),
                                           directory_ + QStringLiteral("/server.log"), QStringLiteral("-o"),
                                           QStringLiteral("-p %1").arg(port_), QStringLiteral("-w"),
                                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    // The first line of postmaster.pid is the process number, which the signal handler needs.
    QFile pidFile(dataDirectory_ + QStringLiteral("/postmaster.pid"));
    if (pidFile.open(QIODevice::ReadOnly))
        postmasterPid = pidFile.readLine().trimmed().toInt();
    running_ = true;
}

void PgCluster::stop()
{
    if (!running_)
        return;
    if (external_)
        throw std::runtime_error("the test cluster runs outside this program: it cannot be stopped here");
    run(binary(QStringLiteral("pg_ctl")),
        {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
         QStringLiteral("stop")});
    // Forgotten together with the server, since the system may give the number to another process
    // and the signal handler would then hit that one.
    postmasterPid = 0;
    running_ = false;
}
// Ends the server as a crash would: sessions are cut off without a checkpoint, and the next
// start() goes through recovery. Because synchronous_commit is off, the last commits before this
// call may be lost.
void PgCluster::stopImmediately()
{
    if (!running_)
        return;
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-m"),
                                           QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    postmasterPid = 0;
    running_ = false;
}

// Copes with each state of the standby: running, it is left alone; in a smart stop, the end is
// awaited first; stopped, it starts again on its existing data; not yet made, it is copied from
// the primary. It returns once the standby streams.
void PgCluster::startStandby()
{
    if (external_) {
        if (!standbyRunning_)
            throw std::runtime_error("the cluster started outside this program has no standby");
        return;
    }
    if (!primaryServed || !running_)
        throw std::runtime_error("a standby follows a running primary made with servePrimary()");
    if (standbyRunning_ && !standbyStopping_)
        return;
    if (standbyStopping_) {
        // The smart stop asked for before ends with its last session, if it has not yet.
        if (QFileInfo::exists(standbyDirectory_ + QStringLiteral("/postmaster.pid")))
            run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-w"),
                                                   QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop"),
                                                   QStringLiteral("-m"), QStringLiteral("smart")});
        standbyStopping_ = false;
        standbyRunning_ = false;
    }
    if (!standbyDirectory_.isEmpty()) {
        startStandbyServer();
        return;
    }
    standbyDirectory_ = directory_ + QStringLiteral("/standby");
    const QString socketFolder = directory_ + QStringLiteral("/standby-run");
    // The standby's own link to the primary reads the superuser's password from a file that
    // stays while it runs; nothing secret goes on a command line.
    const QString passFile = directory_ + QStringLiteral("/replication-pgpass");
    {
        QFile file(passFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the standby's password file");
        // The format is host:port:database:user:password, and the star matches the replication
        // connection too. libpq ignores a password file that the group or others can read, hence
        // the permissions.
        file.write(QStringLiteral("127.0.0.1:%1:*:postgres:%2\n").arg(QString::number(port_), superPassword_).toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    handToPostgres(passFile);
    if (!QDir().mkpath(socketFolder))
        throw std::runtime_error("cannot make the standby's socket folder");
    handToPostgres(socketFolder);
    // -R makes the copy a standby and stores this connection string in its configuration, so the
    // password file and the CA file named in it are needed as long as the standby runs. -c fast
    // asks for a checkpoint at once instead of a slow, spread one.
    run(binary(QStringLiteral("pg_basebackup")),
        {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-R"), QStringLiteral("-X"), QStringLiteral("stream"),
         QStringLiteral("-c"), QStringLiteral("fast"), QStringLiteral("-d"),
         QStringLiteral("host=127.0.0.1 port=%1 user=postgres passfile=%2 sslmode=verify-full sslrootcert=%3")
             .arg(QString::number(port_), passFile, caFile_)});
    {
        // The copied file still holds the primary's settings. The lines added last override its
        // addresses and socket folder, which would collide, while the absolute paths of the
        // certificate and key go on serving both servers.
        QFile conf(standbyDirectory_ + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append))
            throw std::runtime_error("cannot write postgresql.conf of the standby");
        conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.3'\nunix_socket_directories = '%1'\nhot_standby = on\n")
                       .arg(socketFolder)
                       .toUtf8());
    }
    handToPostgres(standbyDirectory_ + QStringLiteral("/postgresql.conf"));
    startStandbyServer();
}

// Returns at once because of -W. The standby takes no new sessions but runs until the present ones
// end, so standbyRunning_ stays true and the destructor still stops it; startStandby() does the
// waiting.
void PgCluster::beginStandbySmartStop()
{
    if (!standbyRunning_ || standbyStopping_)
        return;
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-W"),
                                           QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("smart")});
    standbyStopping_ = true;
}

void PgCluster::startStandbyServer()
{
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-l"),
                                           directory_ + QStringLiteral("/standby.log"), QStringLiteral("-o"),
                                           QStringLiteral("-p %1").arg(port_), QStringLiteral("-w"),
                                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    // Set before the wait, so that the destructor stops the server even if the wait throws.
    standbyRunning_ = true;
    // pg_ctl returns when the server is up, which says nothing about replication, so the primary
    // is asked. It has to report exactly one streaming receiver within about 30 seconds, not
    // counting the time of the queries.
    for (int waited = 0; scalar(QStringLiteral("postgres"),
                                QStringLiteral("select count(*) from pg_stat_replication where state = 'streaming'"))
                         != u"1";
         waited += 100) {
        if (waited > 30000)
            throw std::runtime_error("the standby does not stream from the primary");
        QThread::msleep(100);
    }
}

// Waits up to 60 seconds for the end of recovery and leaves the primary running, so both servers
// accept writes afterwards. The promoted one no longer streams.
void PgCluster::promoteStandby()
{
    if (!standbyRunning_)
        throw std::runtime_error("no standby to promote");
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), standbyDirectory_, QStringLiteral("-w"),
                                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("promote")});
}

#else
// On Windows the constructor accepts only a cluster started outside. These versions therefore
// refuse what would need a local server, and are empty where only the local start-up would call
// them.
void PgCluster::stopImmediately() { stop(); }
void PgCluster::startStandby()
{
    if (!standbyRunning_)
        throw std::runtime_error("the cluster started outside this program has no standby");
}
void PgCluster::beginStandbySmartStop() { throw std::runtime_error("no standby outside Linux"); }
void PgCluster::startStandbyServer() {}
void PgCluster::promoteStandby() { throw std::runtime_error("no standby outside Linux"); }
void PgCluster::start()
{
    if (!running_)
        throw std::runtime_error("the test cluster runs outside this program: it cannot be started here");
}
void PgCluster::stop()
{
    throw std::runtime_error("the test cluster runs outside this program: it cannot be stopped here");
}
void PgCluster::run(const QString &, const QStringList &) const {}
void PgCluster::makeCertificates() {}
void PgCluster::handToPostgres(const QString &) const {}
#endif

namespace {

Conn adminConnection(const PgCluster &cluster, const QString &database, const QString &at = QString())
{
    // Kept in named variables because the values array holds bare pointers into them, which have
    // to stay valid until PQconnectdbParams() returns.
    const QByteArray portText = QByteArray::number(cluster.port());
    const QByteArray db = database.toUtf8();
    const QByteArray password = cluster.superPassword().toUtf8();
    const QByteArray ca = QDir::toNativeSeparators(cluster.caFile()).toLocal8Bit();
    const QByteArray host = (at.isEmpty() ? cluster.host() : at).toUtf8();
    // Never Kerberos: a ticket some test holds must not change how the fixtures connect.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "sslmode", "sslrootcert",
                          "gssencmode", nullptr};
    const char *values[] = {host.constData(), portText.constData(), db.constData(), "postgres", password.constData(), "UTF8",
                            "verify-full", ca.constData(), "disable", nullptr};
    // Handed to Conn before the status is checked: libpq returns an object for a failed connection
    // too, and the throw below must free it.
    Conn c{PQconnectdbParams(keys, values, 0)};
    if (PQstatus(c.conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("test cluster: ") + PQerrorMessage(c.conn));
    // Without this, libpq prints the server's notices to stderr, in the middle of the test output.
    PQsetNoticeProcessor(c.conn, [](void *, const char *) {}, nullptr);
    return c;
}

} // namespace

// Several statements in one call run as a single transaction unless they contain transaction
// commands of their own. Rows are accepted but dropped, so that a select called for its effect,
// such as pg_reload_conf(), passes.
void PgCluster::exec(const QString &database, const QString &sql) const
{
    const Conn c = adminConnection(*this, database);
    PGresult *result = PQexec(c.conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    // Copied before PQclear(), which frees the text together with the result.
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test cluster SQL failed: " + message);
}

// Gives the first column of all rows as text; further columns are ignored. An SQL null comes out
// as an empty string, because PQgetvalue() does not tell the two apart.
QStringList PgCluster::column(const QString &database, const QString &sql) const
{
    const Conn c = adminConnection(*this, database);
    PGresult *result = PQexec(c.conn, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        const std::string message = PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error("test cluster query failed: " + message);
    }
    QStringList rows;
    for (int row = 0; row < PQntuples(result); ++row)
        rows << QString::fromUtf8(PQgetvalue(result, row, 0));
    PQclear(result);
    return rows;
}

// Like scalar(), but asks the server at the given address, so that a test can look at primary and
// standby separately. No row gives an empty string; a failed statement throws.
QString PgCluster::scalarAt(const QString &host, const QString &database, const QString &sql) const
{
    const Conn c = adminConnection(*this, database, host);
    PGresult *result = PQexec(c.conn, sql.toUtf8().constData());
    QString value;
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    const std::string message = PQresultErrorMessage(result);
    if (ok && PQntuples(result) > 0)
        value = QString::fromUtf8(PQgetvalue(result, 0, 0));
    PQclear(result);
    if (!ok)
        throw std::runtime_error("test cluster query failed: " + message);
    return value;
}

// A log that cannot be read gives an empty string instead of an error. With an outside cluster the
// folder is the one named by the STANDBY_LOGS variable.
QString PgCluster::serverLog() const
{
    QFile file((external_ ? logDirectory_ : directory_) + QStringLiteral("/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PgCluster::standbyLog() const
{
    QFile file((external_ ? logDirectory_ : directory_) + QStringLiteral("/standby.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// No row and an SQL null both give an empty string, so a query that has to tell them apart should
// select a value of its own for null.
QString PgCluster::scalar(const QString &database, const QString &sql) const
{
    const QStringList values = column(database, sql);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace testsupport
