#include "tests/support/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <utility>
#include <stdexcept>

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// What the signal handlers need, prepared beforehand: only async-signal-safe calls there.
volatile pid_t postmasterPid = 0;
char removeCommand[4096] = {};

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
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    return probe.serverPort();
}

QString randomSecret()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString secret;
    for (int i = 0; i < 24; ++i)
        secret += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return secret;
}

std::unique_ptr<PgCluster> &holder()
{
    static std::unique_ptr<PgCluster> cluster;
    return cluster;
}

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
        std::atexit([] { holder().reset(); });
    }
    return *cluster;
}

QString PgCluster::binary(const QString &name) const
{
    return binDirectory_ + QLatin1Char('/') + name;
}

PgCluster::PgCluster()
{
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
    dataDirectory_ = directory_ + QStringLiteral("/data");
    std::snprintf(removeCommand, sizeof removeCommand, "sleep 1; rm -rf '%s'", pattern.constData());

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

    QFile conf(dataDirectory_ + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append))
        throw std::runtime_error("cannot write postgresql.conf of the test cluster");
    conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%1'\n"
                              "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                              "max_connections = 40\nshared_buffers = 16MB\nlc_messages = 'C'\n"
                              "shared_preload_libraries = 'pg_stat_statements'\n")
                   .arg(directory_)
                   .toUtf8());
    conf.close();
    // A port found free can be taken by another test program before the server binds it:
    // then try another.
    for (int attempt = 1;; ++attempt) {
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

PgCluster::~PgCluster()
{
    try {
        stop();
    } catch (...) {
    }
    QDir(directory_).removeRecursively();
    removeCommand[0] = '\0';
}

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

void PgCluster::start()
{
    if (running_)
        return;
    run(binary(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-l"),
                                           directory_ + QStringLiteral("/server.log"), QStringLiteral("-o"),
                                           QStringLiteral("-p %1").arg(port_), QStringLiteral("-w"),
                                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    QFile pidFile(dataDirectory_ + QStringLiteral("/postmaster.pid"));
    if (pidFile.open(QIODevice::ReadOnly))
        postmasterPid = pidFile.readLine().trimmed().toInt();
    running_ = true;
}

void PgCluster::stop()
{
    if (!running_)
        return;
    run(binary(QStringLiteral("pg_ctl")),
        {QStringLiteral("-D"), dataDirectory_, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
         QStringLiteral("stop")});
    postmasterPid = 0;
    running_ = false;
}

namespace {

Conn adminConnection(const PgCluster &cluster, const QString &database)
{
    const QByteArray portText = QByteArray::number(cluster.port());
    const QByteArray db = database.toUtf8();
    const QByteArray password = cluster.superPassword().toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char *values[] = {"127.0.0.1", portText.constData(), db.constData(), "postgres", password.constData(), "UTF8", nullptr};
    Conn c{PQconnectdbParams(keys, values, 0)};
    if (PQstatus(c.conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("test cluster: ") + PQerrorMessage(c.conn));
    PQsetNoticeProcessor(c.conn, [](void *, const char *) {}, nullptr);
    return c;
}

} // namespace

void PgCluster::exec(const QString &database, const QString &sql) const
{
    const Conn c = adminConnection(*this, database);
    PGresult *result = PQexec(c.conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test cluster SQL failed: " + message);
}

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

QString PgCluster::scalar(const QString &database, const QString &sql) const
{
    const QStringList values = column(database, sql);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace testsupport
