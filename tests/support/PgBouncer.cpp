/*
 * Runs a pgbouncer process between test clients and the private cluster. The constructor makes a
 * folder and a certificate, then tries up to three times to pick a port, write the configuration
 * and start the program; tryStart() reads the log to learn whether it is up. The cluster must be
 * running by then, because writeFiles() queries it for the roles' secrets. The destructor ends the
 * process first and removes the folder after it.
 */
#include "tests/support/PgBouncer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The probe closes on return, which frees the port for the bouncer but also for anyone else; the
// constructor's loop makes up for that.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    return probe.serverPort();
}

QString pgbouncerProgram()
{
    // Debian installs it in /usr/sbin, which an ordinary user's PATH often lacks.
    const QString found =
        QStandardPaths::findExecutable(QStringLiteral("pgbouncer"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (!found.isEmpty())
        return found;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pgbouncer"));
    if (onPath.isEmpty())
        throw std::runtime_error("pgbouncer is not installed (Debian package pgbouncer)");
    return onPath;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    // The user list and the configuration go through here, so only their owner may read them.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

PgBouncer::PgBouncer(PgCluster &cluster, const Options &options)
    : cluster_(cluster)
{
    QByteArray pattern = cluster.directory().toLocal8Bit() + "/pgbouncer-XXXXXX";
    // mkdtemp() replaces the six X in place, so the pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for pgbouncer");
    directory_ = QString::fromLocal8Bit(pattern);
    asPostgresUser_ = ::geteuid() == 0;
    if (asPostgresUser_) {
        const passwd *pg = ::getpwnam("postgres");
        if (!pg)
            throw std::runtime_error("running as root, but there is no postgres user to run pgbouncer");
        ownerUid_ = pg->pw_uid;
        ownerGid_ = pg->pw_gid;
    }

    // The client side's certificate, for 127.0.0.1 and localhost.
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), directory_ + QStringLiteral("/server.key"), QStringLiteral("-out"),
                   certificateFile()});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make the bouncer's certificate: " + openssl.readAll().toStdString());

    // A port found free may be taken before the bouncer binds it: then another one.
    for (int attempt = 1;; ++attempt) {
        port_ = freePort();
        writeFiles(options);
        if (tryStart())
            break;
        // Any failed start counts, not only a port that was taken; the third one gives up and
        // shows the log.
        if (attempt == 3)
            throw std::runtime_error("pgbouncer did not start: " + log().toStdString());
    }
}

PgBouncer::~PgBouncer()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        // Immediate shutdown: every client and server link is dropped.
        ::kill(pid_t(process_->processId()), SIGTERM);
        // Ten seconds for an orderly end, then a forced one, so that a hanging bouncer cannot hold
        // up the test program for good.
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
    QDir(directory_).removeRecursively();
}

qint64 PgBouncer::processId() const
{
    return process_ ? process_->processId() : 0;
}

QString PgBouncer::log() const
{
    // Its log file, or what it wrote before it could open that file.
    for (const QString &name : {QStringLiteral("/pgbouncer.log"), QStringLiteral("/stderr.log")}) {
        QFile file(directory_ + name);
        if (file.open(QIODevice::ReadOnly) && file.size() > 0)
            return QString::fromLocal8Bit(file.readAll()).trimmed();
    }
    return {};
}

void PgBouncer::writeFiles(const Options &options)
{
    // The cluster's SCRAM secrets: the bouncer checks each client's password against them
    // and, having seen the client's proof, logs in to the server as that role.
    const QStringList secrets = cluster_.column(
        QStringLiteral("postgres"),
        QStringLiteral("select format('\"%s\" \"%s\"', replace(rolname, '\"', '\"\"'), rolpassword) from pg_authid "
                       "where rolcanlogin and rolpassword like 'SCRAM-SHA-256$%' order by rolname"));
    // Each line holds the role and its secret, both in double quotes; a quote inside a name is
    // doubled, so the role a"b is written as "a""b".
    writeFile(directory_ + QStringLiteral("/userlist.txt"), secrets.join(u'\n').toUtf8() + '\n');

    QStringList lines{
        QStringLiteral("[databases]"),
        QStringLiteral("* = host=127.0.0.1 port=%1").arg(cluster_.port()),
        QStringLiteral("[pgbouncer]"),
        QStringLiteral("listen_addr = 127.0.0.1"),
        QStringLiteral("listen_port = %1").arg(port_),
        QStringLiteral("unix_socket_dir ="),
        QStringLiteral("listen_backlog = 4096"),
        QStringLiteral("logfile = %1/pgbouncer.log").arg(directory_),
        QStringLiteral("pidfile = %1/pgbouncer.pid").arg(directory_),
        QStringLiteral("auth_type = scram-sha-256"),
        QStringLiteral("auth_file = %1/userlist.txt").arg(directory_),
        QStringLiteral("pool_mode = %1").arg(options.poolMode),
        QStringLiteral("default_pool_size = %1").arg(options.defaultPoolSize),
        QStringLiteral("max_client_conn = %1").arg(options.maxClientConn),
        QStringLiteral("client_tls_sslmode = allow"),
        QStringLiteral("client_tls_cert_file = %1").arg(certificateFile()),
        QStringLiteral("client_tls_key_file = %1/server.key").arg(directory_),
        QStringLiteral("server_tls_sslmode = prefer"),
        QStringLiteral("log_connections = 0"),
        QStringLiteral("log_disconnections = 0"),
    };
    // The [pgbouncer] section is the last one above, so lines added at the end belong to it.
    lines << options.extraSettings;
    writeFile(directory_ + QStringLiteral("/pgbouncer.ini"), lines.join(u'\n').toUtf8() + '\n');

    // mkdtemp() made the folder for root alone. The bouncer, running as postgres, must read these
    // files and create its log and pid file beside them, so both the files and the folder change
    // hands.
    if (asPostgresUser_) {
        for (const QString &name : QDir(directory_).entryList(QDir::Files))
            [[maybe_unused]] const int rc = ::chown(QFile::encodeName(directory_ + u'/' + name).constData(), ownerUid_, ownerGid_);
        [[maybe_unused]] const int rc = ::chown(QFile::encodeName(directory_).constData(), ownerUid_, ownerGid_);
    }
}

bool PgBouncer::tryStart()
{
    // A fresh object for each attempt. Replacing the old one kills a bouncer that an attempt left
    // running when its time ran out.
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(directory_ + QStringLiteral("/stderr.log"), QIODevice::Append);
    const bool drop = asPostgresUser_;
    const uid_t uid = ownerUid_;
    const gid_t gid = ownerGid_;
    const pid_t parent = ::getpid();
    // Values are captured, not this, since the code runs in the child after the fork. Groups go
    // before the user: after setuid() the right to change them is gone.
    process_->setChildProcessModifier([drop, uid, gid, parent] {
        // Only async-signal-safe calls here. The bouncer refuses to run as root; the
        // parent-death signal is set after the change of user, which would clear it.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would ever come; a changed
        // parent id shows that case.
        if (::getppid() != parent)
            ::_exit(125);
    });
    // A missing program throws from here through the constructor and is not tried again.
    process_->start(pgbouncerProgram(), {directory_ + QStringLiteral("/pgbouncer.ini")});
    if (!process_->waitForStarted(10000))
        return false;
    // Up once it says it listens on its port (a port taken meanwhile ends it instead).
    const QString listening = QStringLiteral("listening on 127.0.0.1:%1").arg(port_);
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // The wait doubles as the 50 ms pause between looks at the log. The state is checked as
        // well because waitForFinished() returns false for a process that has already ended.
        if (process_->state() == QProcess::NotRunning || process_->waitForFinished(50))
            return false;
        // The port in the text tells this attempt's line from one that an earlier attempt on
        // another port left in the log.
        if (log().contains(listening))
            return true;
    }
    return false;
}

} // namespace testsupport
