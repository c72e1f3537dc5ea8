/*
 * Gives a test program a Kerberos realm of its own by running the MIT command-line tools and the
 * KDC as child processes. Construction has a fixed order: temporary folder, environment variables,
 * configuration files, database, KDC. The later calls find the realm through those variables,
 * which the tools inherit, so no method passes them the path of the configuration or the cache.
 * run() turns a tool's failure into a std::runtime_error that carries the tool's own output.
 */
#include "tests/support/KerberosRealm.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::unique_ptr<KerberosRealm> &holder()
{
    static std::unique_ptr<KerberosRealm> realm;
    return realm;
}

// Port 0 lets the system choose. The probe closes when the function returns, so the port is only
// likely to be free afterwards; the constructor allows for that by trying again.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    return probe.serverPort();
}

// The given folders are searched instead of PATH, because the KDC and its tools live in /usr/sbin,
// which an ordinary user's PATH often lacks.
QString tool(const QString &name)
{
    const QString found =
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (found.isEmpty())
        throw std::runtime_error(name.toStdString()
                                 + " is not installed (Debian packages krb5-kdc, krb5-admin-server, krb5-user)");
    return found;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Makes the master password of the realm's database. It is kept nowhere: the -s of kdb5_util
// stashes the master key in a file, from which the KDC opens the database.
QString randomSecret()
{
    QString secret;
    for (int i = 0; i < 24; ++i)
        secret += QLatin1Char(char('a' + QRandomGenerator::global()->bounded(26)));
    return secret;
}

} // namespace

KerberosRealm &KerberosRealm::instance()
{
    auto &realm = holder();
    if (!realm) {
        realm.reset(new KerberosRealm);
        // Exit handlers run in reverse order, so this one comes before the destructor of
        // holder()'s static object, which then finds nothing left. If the constructor throws,
        // nothing is registered and the next call starts afresh.
        std::atexit([] { holder().reset(); });
    }
    return *realm;
}

KerberosRealm::KerberosRealm()
{
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/zav_kez-krb5-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder for the test realm");
    directory_ = QString::fromLocal8Bit(pattern);

    // libkrb5 reads these whenever it makes a context: this process, libpq in it and every
    // child (kinit, the program under test) use the realm's files and nothing under /etc.
    qputenv("KRB5_CONFIG", configFile().toLocal8Bit());
    qputenv("KRB5_KDC_PROFILE", (directory_ + QStringLiteral("/kdc.conf")).toLocal8Bit());
    qputenv("KRB5CCNAME", (QStringLiteral("FILE:") + cacheFile()).toLocal8Bit());

    // A port found free can be taken before the KDC binds it: then try another.
    for (int attempt = 1;; ++attempt) {
        port_ = freePort();
        writeConfiguration();
        try {
            // The database does not depend on the port, so it is made once and later attempts only
            // get new configuration files. kdb5_util takes its paths from kdc.conf, which is why
            // the files are written first.
            if (attempt == 1)
                run(tool(QStringLiteral("kdb5_util")), {QStringLiteral("create"), QStringLiteral("-s"), QStringLiteral("-r"),
                                                        QLatin1String(Name), QStringLiteral("-P"), randomSecret()});
            startKdc();
            break;
        } catch (const std::runtime_error &) {
            if (attempt == 3)
                throw;
        }
    }
}

KerberosRealm::~KerberosRealm()
{
    if (kdc_) {
        // SIGTERM first, SIGKILL after five seconds without an end. The folder goes last, since a
        // running KDC still uses the database and logs in it.
        kdc_->terminate();
        if (!kdc_->waitForFinished(5000)) {
            kdc_->kill();
            kdc_->waitForFinished(5000);
        }
        kdc_.reset();
    }
    QDir(directory_).removeRecursively();
}

void KerberosRealm::writeConfiguration()
{
    const QByteArray dir = directory_.toLocal8Bit();
    const QByteArray port = QByteArray::number(port_);
    // Clients ask the KDC over TCP only (every message is above the limit of one byte), and
    // take host names as given: the server's principal is postgres/<the name typed>.
    writeFile(configFile(), "[libdefaults]\n"
                            "  default_realm = ZAV.TEST\n"
                            "  dns_lookup_kdc = false\n"
                            "  dns_lookup_realm = false\n"
                            "  dns_canonicalize_hostname = false\n"
                            "  rdns = false\n"
                            "  udp_preference_limit = 1\n"
                            "  default_ccache_name = FILE:" + dir + "/ccache\n"
                            "[realms]\n"
                            "  ZAV.TEST = {\n"
                            "    kdc = 127.0.0.1:" + port + "\n"
                            "  }\n"
                            "[domain_realm]\n"
                            "  localhost = ZAV.TEST\n");
    writeFile(directory_ + QStringLiteral("/kdc.conf"), "[kdcdefaults]\n"
                                                        "  kdc_listen = 127.0.0.1:" + port + "\n"
                                                        "  kdc_tcp_listen = 127.0.0.1:" + port + "\n"
                                                        "[realms]\n"
                                                        "  ZAV.TEST = {\n"
                                                        "    database_name = " + dir + "/principal\n"
                                                        "    key_stash_file = " + dir + "/stash\n"
                                                        "    acl_file = " + dir + "/kadm5.acl\n"
                                                        "    max_life = 10h\n"
                                                        "  }\n"
                                                        "[logging]\n"
                                                        "  kdc = FILE:" + dir + "/kdc.log\n"
                                                        "  admin_server = FILE:" + dir + "/kadmin.log\n"
                                                        "  default = FILE:" + dir + "/krb5.log\n");
    writeFile(directory_ + QStringLiteral("/kadm5.acl"), "");
}

void KerberosRealm::startKdc()
{
    // Replacing the pointer also destroys the QProcess of an attempt that timed out, and QProcess
    // kills its child when destroyed, so the old KDC is gone before a new one starts.
    kdc_ = std::make_unique<QProcess>();
    kdc_->setProcessChannelMode(QProcess::MergedChannels);
    kdc_->setStandardOutputFile(directory_ + QStringLiteral("/kdc.out"), QIODevice::Append);
    // Taken before the fork. If this program dies before the child has called prctl(), no death
    // signal will come; the child then sees another parent than this one and exits by itself.
    const pid_t parent = ::getpid();
    kdc_->setChildProcessModifier([parent] {
        // Only async-signal-safe calls here: the KDC goes with the program that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(125);
    });
    // -n keeps the KDC in the foreground. Without it the process started here would end at once
    // and leave a daemon that QProcess could neither watch nor stop.
    kdc_->start(tool(QStringLiteral("krb5kdc")), {QStringLiteral("-n"), QStringLiteral("-r"), QLatin1String(Name),
                                                  QStringLiteral("-P"), directory_ + QStringLiteral("/kdc.pid")});
    if (!kdc_->waitForStarted(10000))
        throw std::runtime_error("krb5kdc did not start");
    // Up once its TCP port takes a connection.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // No event loop runs here, so waitForFinished(50) is what notices an end, and it doubles
        // as the pause between two tries. The process is looked at before the port, because
        // another program holding the port would accept the connection as well.
        if (kdc_->state() == QProcess::NotRunning || kdc_->waitForFinished(50)) {
            kdc_.reset();
            throw std::runtime_error("krb5kdc stopped at start");
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (probe.waitForConnected(200))
            return;
    }
    throw std::runtime_error("krb5kdc does not listen on its port");
}

QString KerberosRealm::run(const QString &program, const QStringList &arguments, const QByteArray &input) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // A program that could not be started also makes waitForFinished() return false, so it ends
    // here like a timeout of 60 seconds or a non-zero exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 failed: %2")
                                     .arg(QFileInfo(program).fileName(), QString::fromLocal8Bit(process.readAll()))
                                     .toStdString());
    return QString::fromLocal8Bit(process.readAll());
}

void KerberosRealm::addUser(const QString &name, const QString &password)
{
    const QString found = run(tool(QStringLiteral("kadmin.local")),
                              {QStringLiteral("-r"), QLatin1String(Name), QStringLiteral("-q"),
                               QStringLiteral("getprincs %1@%2").arg(name, QLatin1String(Name))});
    if (found.contains(QStringLiteral("%1@%2").arg(name, QLatin1String(Name))))
        return;
    run(tool(QStringLiteral("kadmin.local")), {QStringLiteral("-r"), QLatin1String(Name), QStringLiteral("-q"),
                                               QStringLiteral("addprinc -pw %1 %2").arg(password, name)});
}

void KerberosRealm::writeServiceKeytab(const QString &principal, const QString &path)
{
    const QString kadmin = tool(QStringLiteral("kadmin.local"));
    run(kadmin, {QStringLiteral("-r"), QLatin1String(Name), QStringLiteral("-q"),
                 QStringLiteral("addprinc -randkey %1").arg(principal)});
    // ktadd appends to a keytab that exists, so an old file has to go first. It also gives the
    // principal new random keys, which makes keytabs written earlier for the same principal
    // useless.
    QFile::remove(path);
    run(kadmin, {QStringLiteral("-r"), QLatin1String(Name), QStringLiteral("-q"),
                 QStringLiteral("ktadd -k %1 %2").arg(path, principal)});
}

void KerberosRealm::signIn(const QString &name, const QString &password)
{
    // kinit reads the password from its standard input when that is no terminal.
    run(tool(QStringLiteral("kinit")), {QStringLiteral("%1@%2").arg(name, QLatin1String(Name))}, password.toUtf8() + '\n');
}

void KerberosRealm::signOut()
{
    QFile::remove(cacheFile());
}

QString KerberosRealm::ticketHolder() const
{
    if (!QFileInfo::exists(cacheFile()))
        return {};
    QProcess klist;
    klist.setProcessChannelMode(QProcess::MergedChannels);
    klist.start(tool(QStringLiteral("klist")), {});
    klist.waitForFinished(30000);
    static const QRegularExpression principal(QStringLiteral("Default principal: (\\S+)"));
    const auto match = principal.match(QString::fromLocal8Bit(klist.readAll()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Meant for a child that gets an environment of its own instead of inheriting this one. The values
// are read back from this process, where the constructor has set them.
void KerberosRealm::addTo(QProcessEnvironment &environment) const
{
    for (const char *name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME"})
        environment.insert(QLatin1String(name), qEnvironmentVariable(name));
}

} // namespace testsupport
