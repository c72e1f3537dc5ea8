// ZAV_KEZ's command line, run as the administrator runs it: the built program in a process of
// its own, without a display, against the private cluster, a local HTTPS rate feed and a
// stand-in server without TLS. The report is read by meaning (status word, topic and a
// phrase), never byte for byte.
#include "diagnostics/PasswordFile.h"
#include "rates/XmlDocument.h"
#include "tests/support/FakePgServer.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <pwd.h>
#include <unistd.h>

#ifndef ZAV_KEZ_PROGRAM
#error "ZAV_KEZ_PROGRAM must name the built program"
#endif

using testsupport::FakePgServer;
using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

// What one run of the check is given; each case of the table changes one thing of a good
// desktop.
struct Desktop {
    QString iniText;
    QStringList arguments{QStringLiteral("--check")};
    QString passwordFileText;
    QFile::Permissions passwordFileMode = QFile::ReadOwner | QFile::WriteOwner;
    // Where the settings file is put: named by ZAV_KEZ_CONFIG, or the user's own place.
    enum class Place { Named, User, NamedMissing, NamedFolder } place = Place::Named;
    std::function<void()> before; // e.g. changes a file's mode after it is written
    QList<std::pair<QString, QString>> variables; // added to the program's environment
    QStringList unset;                            // taken out of it
};

struct Expected {
    QString status; // "ok", "warning", "error"
    QString topic;
    QString phrase;
};

// A name other than localhost that this machine resolves to 127.0.0.1, where the cluster
// listens: its certificate names only 127.0.0.1 and localhost. Empty when there is none.
QString otherLoopbackName()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty() || name.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return {};
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress &address : info.addresses()) {
        if (address == QHostAddress(QHostAddress::LocalHost))
            return name;
    }
    return {};
}

} // namespace

class TestCheck : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    HttpsFeedServer feed_;
    int closedPort_ = 0;

    QString iniPath() const { return home_.filePath(QStringLiteral("zav_kez.ini")); }
    QString passwordPath() const { return home_.filePath(QStringLiteral("pgpass")); }
    QString server() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(PgCluster::instance().port());
    }

    QString goodIni(const QString &database = {}) const
    {
        return QStringLiteral("[servers]\npreset1=127.0.0.1\n\n"
                              "[feed]\nhost=%1\nca_file=%2\n\n"
                              "[database]\nsslmode=verify-full\nsslrootcert=%3\nchannel_binding=require\n%4")
            .arg(feed_.hostPort(), feed_.caFile(), PgCluster::instance().caFile(), database);
    }
    QString goodPasswordFile() const
    {
        const QString port = QString::number(PgCluster::instance().port());
        const QString password = ZavDatabases::serviceAccountPassword();
        return QStringLiteral("# the Service account\n*:%1:zav_kez:zav:%2\n*:%1:*:zav:%2\n").arg(port, password);
    }
    Desktop goodDesktop() const
    {
        Desktop desktop;
        desktop.iniText = goodIni();
        desktop.arguments << server() << QStringLiteral("--user") << QStringLiteral("o");
        desktop.passwordFileText = goodPasswordFile();
        return desktop;
    }

    // An environment with nothing of this machine's: its own home and configuration folders,
    // no display and no Qt platform, no libpq or proxy variables.
    QProcessEnvironment environment(const Desktop &desktop) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home_.filePath(QStringLiteral("system")));
        environment.insert(QStringLiteral("PGPASSFILE"), passwordPath());
        switch (desktop.place) {
        case Desktop::Place::Named:
            environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), iniPath());
            break;
        case Desktop::Place::NamedMissing:
            environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), home_.filePath(QStringLiteral("missing.ini")));
            break;
        case Desktop::Place::NamedFolder:
            environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), home_.path());
            break;
        case Desktop::Place::User:
            break;
        }
        for (const auto &[name, value] : desktop.variables)
            environment.insert(name, value);
        for (const QString &name : desktop.unset)
            environment.remove(name);
        return environment;
    }

    Run run(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(home_.path());
        process.start(QStringLiteral(ZAV_KEZ_PROGRAM), arguments);
        Run result;
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("(did not finish)");
            return result;
        }
        result.exitCode = process.exitCode();
        result.exitStatus = process.exitStatus();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    Run check(const Desktop &desktop)
    {
        QFile::remove(iniPath());
        QDir(home_.filePath(QStringLiteral("config"))).removeRecursively();
        QString ini = iniPath();
        if (desktop.place == Desktop::Place::User) {
            QDir().mkpath(home_.filePath(QStringLiteral("config/ZAV_KEZ")));
            ini = home_.filePath(QStringLiteral("config/ZAV_KEZ/ZAV_KEZ.ini"));
        }
        QFile iniFile(ini);
        if (!iniFile.open(QIODevice::WriteOnly) || iniFile.write(desktop.iniText.toUtf8()) < 0)
            qFatal("cannot write the settings file");
        iniFile.close();
        QFile passwords(passwordPath());
        if (!passwords.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || passwords.write(desktop.passwordFileText.toUtf8()) < 0)
            qFatal("cannot write the password file");
        passwords.close();
        passwords.setPermissions(desktop.passwordFileMode);
        if (desktop.before)
            desktop.before();
        return run(desktop.arguments, environment(desktop));
    }

    static bool hasLine(const QString &report, const Expected &expected)
    {
        for (const QString &line : report.split(u'\n')) {
            if (line.section(u' ', 0, 0) == expected.status
                && line.mid(8).startsWith(expected.topic + QStringLiteral(": "))
                && line.contains(expected.phrase, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    // Every line begins with one of the three status words and names its topic.
    static void verifyShape(const QString &report)
    {
        static const QRegularExpression shape(
            QStringLiteral("^(ok      |warning |error   |skipped )(settings|security|server|password file|management "
                           "database|single sign-on|feed): \\S|^          \\S"));
        const QStringList lines = report.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines)
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
        // Nothing from a file or a library reaches the terminal as a control character.
        for (const QChar c : report)
            QVERIFY2(c == u'\n' || c.category() != QChar::Other_Control, qPrintable(report));
    }

    static int countLines(const QString &report, const QString &status)
    {
        int count = 0;
        for (const QString &line : report.split(u'\n'))
            count += line.section(u' ', 0, 0) == status ? 1 : 0;
        return count;
    }

    // No secret of the run shows in what the program printed.
    static void verifyNoSecret(const Run &result)
    {
        for (const QString &secret : {ZavDatabases::serviceAccountPassword(), ZavDatabases::serverUserPassword(),
                                      PgCluster::instance().superPassword(), QStringLiteral("proxy-secret-9")}) {
            QVERIFY2(!result.out.contains(secret) && !result.err.contains(secret), "a password was printed");
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_x"), QStringLiteral("Inchisa SRL"), QStringLiteral("o"), true);
        feed_.setBody(HttpsFeedServer::sampleDocument());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort_ = probe.serverPort();
        probe.close();
    }

    // A desktop set up as the README says: every line ok, exit 0, and the lines say what was
    // found.
    void goodSetupPassesEveryLine()
    {
        const Run result = check(goodDesktop());
        qInfo().noquote() << "the report:\n" + result.out;
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        verifyShape(result.out);
        QVERIFY2(!result.out.contains(QStringLiteral("warning")) && !result.out.contains(QStringLiteral("error ")),
                 qPrintable(result.out));
        const QList<Expected> expected{
            {"ok", "settings", "named by ZAV_KEZ_CONFIG"},
            {"ok", "settings", "[database] sslmode = \"verify-full\""},
            {"ok", "settings", "[feed] ca_file = \"" + feed_.caFile() + "\""},
            {"ok", "security", "sslmode verify-full (from the settings file)"},
            {"ok", "security", "channel_binding require (from the settings file)"},
            {"ok", "server", "127.0.0.1:" + QString::number(PgCluster::instance().port()) + " (given on the command line)"},
            {"ok", "server", "connected as zav to zav_kez"},
            {"ok", "server", "TLS in use: TLSv1."},
            {"ok", "server", "certificate matches the name 127.0.0.1"},
            {"ok", "server", "subject CN=127.0.0.1, made for 127.0.0.1, localhost"},
            {"ok", "server", "SCRAM with channel binding offered"},
            {"ok", "server", "PostgreSQL 15."},
            {"ok", "password file", "line 2 holds the password of zav for zav_kez"},
            {"ok", "password file", "line 3 holds the password of zav for the company databases"},
            {"ok", "management database", "company list for o holds 2: Alfa SA (firma_a), Beta SRL (firma_b)"},
            {"ok", "feed", "no proxy"},
            {"ok", "feed", "certificate and its name verified"},
            {"ok", "feed", "dated 2026-12-15"},
        };
        for (const Expected &line : expected)
            QVERIFY2(hasLine(result.out, line), qPrintable(line.phrase + QStringLiteral("\n") + result.out));
        verifyNoSecret(result);
    }

    // One thing wrong at a time; each gives its line and exit status 1 (one row, a proxy that
    // no_proxy passes over, is right and exits 0).
    void eachFaultGivesItsLine_data()
    {
        QTest::addColumn<int>("fault");
        int i = 0;
        for (const char *name : {"settings file named but missing", "settings file unreadable (a folder)",
                                 "settings file unreadable (no permission)", "unknown key", "no settings file at all",
                                 "security left to libpq's defaults", "sslmode from the environment",
                                 "name does not resolve", "certificate for another name", "another authority",
                                 "server without TLS", "password file others can read", "password file without the line",
                                 "password file missing", "company list for a user without companies",
                                 "feed refuses", "no feed host", "a time-out that is not a number",
                                 "server refuses", "password file line with an empty password",
                                 "feed behind a proxy that refuses", "proxy passed over by no_proxy",
                                 "proxy without a scheme", "proxy with a mistyped scheme",
                                 "proxy password holding '@'", "proxy address that cannot be read",
                                 "proxy password holding '/'", "PGPASSWORD set", "sslrootcert named but missing",
                                 "a port that is not a number", "PGREQUIRESSL=1",
                                 "one line with an empty password for every database",
                                 "sslrootcert that cannot be loaded, sslmode require",
                                 "sslrootcert that cannot be loaded, sslmode prefer",
                                 "service file sets the security", "service file weakens sslmode",
                                 "PGSSLMODE set but empty", "PGCHANNELBINDING set but empty",
                                 "sslrootcert in DER form", "sslrootcert empty file", "server text that is a list",
                                 "password field ending at '::'", "HOME unset", "no_proxy 'localhost,*'",
                                 "no_proxy as an address block", "control characters in a key name",
                                 "control characters in a section name",
                                 "no server given, nothing listening on the preset's port",
                                 "PGSERVICE naming no service", "password file named by a service",
                                 "libpq speaking German, nothing wrong", "libpq speaking German, no such service",
                                 "feed's extra certificate missing", "a host with its own port in a list",
                                 "a bracketed address first in a list",
                                 "password file named by the settings, over PGPASSFILE",
                                 "gssencmode libpq does not know"})
            QTest::newRow(name) << i++;
    }
    void eachFaultGivesItsLine()
    {
        QFETCH(int, fault);
        Desktop desktop = goodDesktop();
        QList<Expected> expected;
        std::optional<FakePgServer> fake;
        QList<Expected> unexpected; // lines that must not be there
        QStringList once;           // texts the report holds exactly once
        int errorLines = -1;        // where not -1: the number of error lines
        int exitCode = 1;
        const QString feedPort = feed_.hostPort().section(u':', -1);
        const QString port = QString::number(PgCluster::instance().port());
        switch (fault) {
        case 0:
            desktop.place = Desktop::Place::NamedMissing;
            expected = {{"error", "settings", "(named by ZAV_KEZ_CONFIG) " + home_.filePath("missing.ini")
                                                  + ": the settings file named by ZAV_KEZ_CONFIG does not exist; the "
                                                    "program stops at start"}};
            break;
        case 1:
            desktop.place = Desktop::Place::NamedFolder;
            expected = {{"error", "settings", "cannot be read: it is a folder; the program stops at start"}};
            break;
        case 2:
            if (::geteuid() == 0)
                QSKIP("root reads a file whatever its mode; the folder case stands in");
            desktop.before = [this] { QFile::setPermissions(iniPath(), QFile::WriteOwner); };
            expected = {{"error", "settings", "cannot be read"}};
            break;
        case 3:
            // In the user's own place this time.
            desktop.place = Desktop::Place::User;
            desktop.iniText = goodIni(QStringLiteral("sslmod=verify-full\npassword=proxy-secret-9\n"));
            expected = {{"ok", "settings", "ZAV_KEZ/ZAV_KEZ.ini (the user's own file)"},
                        {"warning", "settings", "[database] sslmod is not a key the program knows"},
                        {"warning", "settings", "[database] password is not a key the program knows"},
                        {"ok", "settings", "[database] sslmode = \"verify-full\""}};
            break;
        case 4:
            desktop.place = Desktop::Place::User;
            desktop.iniText = QString(); // an empty file in the user's place...
            desktop.before = [this] { QFile::remove(home_.filePath(QStringLiteral("config/ZAV_KEZ/ZAV_KEZ.ini"))); };
            expected = {{"warning", "settings", "no settings file"},
                        {"warning", "security", "sslmode prefer (from libpq's default)"},
                        // libpq's own root.crt is not there: under prefer that only leaves the
                        // certificate unchecked, which every sign-on survives.
                        {"warning", "server", "certificate not checked"},
                        {"warning", "feed", "no feed host"}};
            unexpected = {{"error", "server", "certificate"}};
            break;
        case 5:
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n[feed]\nhost=%1\nca_file=%2\n")
                                  .arg(feed_.hostPort(), feed_.caFile());
            expected = {{"warning", "security", "sslmode prefer (from libpq's default)"},
                        {"warning", "security", "channel_binding prefer (from libpq's default)"},
                        // What a sign-on would do still works, and the stricter checks say more.
                        {"ok", "server", "connected as zav to zav_kez"},
                        {"ok", "server", "SCRAM with channel binding offered"}};
            break;
        case 6:
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslrootcert=%1\n")
                                  .arg(PgCluster::instance().caFile());
            desktop.variables = {{QStringLiteral("PGSSLMODE"), QStringLiteral("require")}};
            expected = {{"warning", "security", "sslmode require (from libpq's environment, PGSSLMODE)"},
                        {"ok", "security", "sslrootcert " + PgCluster::instance().caFile() + " (from the settings file)"},
                        {"ok", "server", "certificate matches the name 127.0.0.1"}};
            break;
        case 7:
            desktop.arguments = QStringList{QStringLiteral("--check"), QStringLiteral("no-such-server.invalid:") + port};
            expected = {{"error", "server", "no-such-server.invalid:" + port + " (given on the command line): the name "
                                                                               "does not resolve"}};
            break;
        case 8: {
            const QString name = otherLoopbackName();
            if (name.isEmpty())
                QSKIP("this machine has no name besides localhost for 127.0.0.1");
            desktop.arguments = QStringList{QStringLiteral("--check"), name + u':' + port};
            // libpq's message names the certificate's name. No try signs on over a link whose
            // certificate names another server (that would send the Service account's proof
            // where the settings would not), so channel binding and TLS stay unchecked.
            // One cause, one line: the connection's, with libpq's message once.
            expected = {{"ok", "server", "resolves to 127.0.0.1"},
                        {"error", "server", "connection as zav to zav_kez fails, so every sign-on fails: the "
                                            "certificate is not made for the name " + name},
                        {"error", "server", "server certificate for \"127.0.0.1\""},
                        {"skipped", "server", "TLS, channel binding and the server's version not checked: depends on "
                                              "\"error server: the connection as zav to zav_kez fails"}};
            unexpected = {{"warning", "server", "not checked"}};
            once = {QStringLiteral("server certificate for \"127.0.0.1\"")};
            errorLines = 1;
            break;
        }
        case 9:
            // The feed's self-signed certificate as the authority: it signed no server certificate.
            desktop.iniText = goodIni().replace(PgCluster::instance().caFile(), feed_.caFile());
            expected = {{"error", "server", "certificate is not signed by the authority in " + feed_.caFile()},
                        {"error", "server", "connection as zav to zav_kez fails"}};
            break;
        case 10:
            fake.emplace(FakePgServer::Ask::Cleartext);
            desktop.arguments = QStringList{QStringLiteral("--check"), QStringLiteral("127.0.0.1:%1").arg(fake->port())};
            desktop.passwordFileText = QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword());
            expected = {{"error", "server", "connection as zav to zav_kez fails, so every sign-on fails: the server "
                                            "does not offer TLS"},
                        {"skipped", "server", "channel binding and the server's version not checked"}};
            errorLines = 1;
            break;
        case 11:
            desktop.passwordFileMode |= QFile::ReadGroup | QFile::ReadOther;
            expected = {{"error", "password file", "has mode 0644: its group or others may read it, so libpq ignores it"},
                        {"ok", "password file", "for zav_kez on 127.0.0.1:" + port + " (once libpq reads the file)"},
                        {"skipped", "server", "the connection as zav to zav_kez fails for want of a password: depends on "
                                              "\"error password file: "}};
            break;
        case 12:
            desktop.passwordFileText = QStringLiteral("*:%1:firma_a:zav:%2\n").arg(port, ZavDatabases::serviceAccountPassword());
            expected = {{"error", "password file", "no line for user zav and database zav_kez on 127.0.0.1:" + port},
                        {"error", "password file", "no line for user zav and any database (*)"},
                        {"skipped", "server", "the connection as zav to zav_kez fails for want of a password: depends on "
                                              "\"error password file: "},
                        {"skipped", "management database", "company list for o not run: depends on \"error password "
                                                           "file: no line for user zav and database zav_kez"}};
            break;
        case 13:
            desktop.before = [this] { QFile::remove(passwordPath()); };
            expected = {{"error", "password file", passwordPath() + " (named by PGPASSFILE) does not exist"}};
            break;
        case 14:
            desktop.arguments = QStringList{QStringLiteral("--check"), server(), QStringLiteral("--user"),
                                            QStringLiteral("nimeni")};
            expected = {{"warning", "management database", "the company list for nimeni is empty"}};
            break;
        case 15:
            desktop.iniText = goodIni().replace(feed_.hostPort(), QStringLiteral("127.0.0.1:%1").arg(closedPort_));
            expected = {{"ok", "feed", "address https://127.0.0.1:" + QString::number(closedPort_)},
                        {"warning", "feed", "the feed could not be fetched"}};
            // Sign-on goes on without the rates: nothing here is an error.
            errorLines = 0;
            break;
        case 16:
            desktop.iniText = goodIni().replace(QRegularExpression(QStringLiteral("\\[feed\\][^\\[]*")), QString());
            expected = {{"warning", "feed", "no feed host"}};
            break;
        case 18:
            desktop.arguments = QStringList{QStringLiteral("--check"), QStringLiteral("127.0.0.1:%1").arg(closedPort_)};
            expected = {{"error", "server", "connection as zav to zav_kez fails, so every sign-on fails: connection to "
                                            "server at \"127.0.0.1\", port " + QString::number(closedPort_) + " failed"},
                        {"skipped", "server", "TLS, certificate, channel binding and the server's version not checked"}};
            unexpected = {{"warning", "server", "not checked"}};
            break;
        case 19:
            desktop.passwordFileText = QStringLiteral("*:*:zav_kez:zav:\n*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword());
            expected = {{"error", "password file", "line 1, the first for user zav and zav_kez on 127.0.0.1:" + port
                                                       + ", has an empty password"},
                        {"ok", "password file", "line 2 holds the password of zav for the company databases"},
                        {"skipped", "server", "the connection as zav to zav_kez fails for want of a password: depends on "
                                              "\"error password file: "}};
            // The empty line is not also called one that holds the password.
            unexpected = {{"ok", "password file", "line 1 holds"}};
            break;
        case 31:
            // One line serving both: reported once.
            desktop.passwordFileText = QStringLiteral("*:*:*:zav:\n");
            expected = {{"error", "password file", "line 1, the first for user zav and zav_kez"}};
            unexpected = {{"error", "password file", "and any database on"}, {"ok", "password file", "line 1 holds"}};
            break;
        case 32:
        case 33: {
            // A folder stands in for a file this user may not read (the tests may run as root).
            const QString folder = home_.filePath(QStringLiteral("ca-folder.pem"));
            QVERIFY(QDir().mkpath(folder));
            const QString mode = fault == 32 ? QStringLiteral("require") : QStringLiteral("prefer");
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslmode=%1\nsslrootcert=%2\n")
                                  .arg(mode, folder);
            const QString line = "sslrootcert " + folder + " (from the settings file), which cannot be read";
            if (fault == 32)
                // libpq itself refuses: the line's word holds.
                // libpq would refuse: the connection is not tried, and that is said once.
                expected = {{"error", "security", line + ": with sslmode require libpq refuses every connection"},
                            {"skipped", "server", "connection not tried: depends on \"error security: sslrootcert"}};
            else
                expected = {{"warning", "security", line + ": with sslmode prefer libpq gives up TLS"}};
            break;
        }
        case 20:
            desktop.variables = {{QStringLiteral("https_proxy"),
                                  QStringLiteral("http://zav:proxy-secret-9@127.0.0.1:%1").arg(closedPort_)}};
            expected = {{"ok", "feed", QStringLiteral("through the proxy 127.0.0.1:%1 (from https_proxy)").arg(closedPort_)},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 21:
            desktop.variables = {{QStringLiteral("https_proxy"),
                                  QStringLiteral("http://zav:proxy-secret-9@127.0.0.1:%1").arg(closedPort_)},
                                 {QStringLiteral("no_proxy"), QStringLiteral("example.org, 127.0.0.1")}};
            expected = {{"ok", "feed", "no proxy for 127.0.0.1: libcurl went directly to 127.0.0.1:" + feedPort
                                           + ", although https_proxy is set (no_proxy is \"example.org, 127.0.0.1\")"},
                        {"ok", "feed", "certificate and its name verified"}};
            exitCode = 0;
            break;
        case 22:
            desktop.variables = {{QStringLiteral("https_proxy"),
                                  QStringLiteral("zav:proxy-secret-9@127.0.0.1:%1").arg(closedPort_)}};
            expected = {{"ok", "feed", QStringLiteral("through the proxy 127.0.0.1:%1 (from https_proxy)").arg(closedPort_)},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 23:
            desktop.variables = {{QStringLiteral("HTTPS_PROXY"),
                                  QStringLiteral("htp://zav:proxy-secret-9@127.0.0.1:%1").arg(closedPort_)}};
            expected = {{"ok", "feed", QStringLiteral("through the proxy 127.0.0.1:%1 (from HTTPS_PROXY)").arg(closedPort_)},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 24:
            desktop.variables = {{QStringLiteral("https_proxy"),
                                  QStringLiteral("http://zav:p@ss-proxy-secret-9@127.0.0.1:%1").arg(closedPort_)}};
            expected = {{"ok", "feed", QStringLiteral("through the proxy 127.0.0.1:%1 (from https_proxy)").arg(closedPort_)},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 26:
            // Where libcurl takes the host to end is unclear: nothing of the address is shown.
            desktop.variables = {{QStringLiteral("https_proxy"),
                                  QStringLiteral("http://zav:p/ss-proxy-secret-9@127.0.0.1:%1").arg(closedPort_)}};
            expected = {{"ok", "feed", "through the proxy set (not shown) (from https_proxy)"},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 25:
            desktop.variables = {{QStringLiteral("all_proxy"), QStringLiteral("proxy-secret-9 127.0.0.1")}};
            expected = {{"ok", "feed", "through the proxy set (not shown) (from all_proxy)"},
                        {"warning", "feed", "could not be fetched"}};
            break;
        case 27:
            desktop.variables = {{QStringLiteral("PGPASSWORD"), QStringLiteral("proxy-secret-9")}};
            // libpq sends it in place of the file's password, which is why it is a warning.
            expected = {{"warning", "password file", "PGPASSWORD is set (its value is not shown)"},
                        {"error", "server", "connection as zav to zav_kez fails"}};
            break;
        case 28:
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslmode=require\n"
                                             "sslrootcert=%1\n")
                                  .arg(home_.filePath(QStringLiteral("no-such-ca.pem")));
            expected = {{"warning", "security", "sslrootcert " + home_.filePath(QStringLiteral("no-such-ca.pem"))
                                                    + " (from the settings file), which does not exist"}};
            break;
        case 29:
            desktop.arguments = QStringList{QStringLiteral("--check"), QStringLiteral("127.0.0.1:54x2")};
            // The password file is still looked at, for any server.
            expected = {{"error", "server", "54x2 is not a port number"},
                        {"ok", "password file", passwordPath() + " (named by PGPASSFILE)"},
                        {"error", "password file", "no line for user zav and database zav_kez on any server"}};
            break;
        case 30:
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslrootcert=%1\n")
                                  .arg(PgCluster::instance().caFile());
            desktop.variables = {{QStringLiteral("PGREQUIRESSL"), QStringLiteral("1")}};
            expected = {{"warning", "security", "sslmode require (from libpq's environment, PGREQUIRESSL=1)"}};
            break;
        case 34:
        case 35: {
            // No [database] section: a service file of libpq's gives the security.
            const QString services = home_.filePath(QStringLiteral("pg_service.conf"));
            QFile file(services);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QStringLiteral("[zavsvc]\nsslmode=%1\nsslrootcert=%2\nchannel_binding=require\n")
                           .arg(fault == 34 ? QStringLiteral("verify-full") : QStringLiteral("disable"),
                                PgCluster::instance().caFile())
                           .toUtf8());
            file.close();
            desktop.iniText = QStringLiteral("[servers]\npreset1=127.0.0.1\n\n[feed]\nhost=%1\nca_file=%2\n")
                                  .arg(feed_.hostPort(), feed_.caFile());
            desktop.variables = {{QStringLiteral("PGSERVICEFILE"), services}, {QStringLiteral("PGSERVICE"), QStringLiteral("zavsvc")}};
            const QString from = QStringLiteral("(from the service \"zavsvc\" of PGSERVICE");
            if (fault == 34) {
                expected = {{"ok", "security", "sslmode verify-full " + from},
                            {"ok", "security", "channel_binding require " + from},
                            {"ok", "security", "sslrootcert " + PgCluster::instance().caFile() + ' ' + from},
                            {"ok", "server", "certificate matches the name 127.0.0.1 and is signed by the authority in "
                                                 + PgCluster::instance().caFile()}};
                exitCode = 0;
            } else {
                expected = {{"warning", "security", "sslmode disable " + from}};
            }
            break;
        }
        case 36:
        case 37:
            // Set to nothing: libpq takes the empty value, and refuses it.
            desktop.iniText = fault == 36 ? QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslrootcert=%1\n"
                                                           "channel_binding=require\n")
                                                .arg(PgCluster::instance().caFile())
                                          : QStringLiteral("[servers]\npreset1=127.0.0.1\n[database]\nsslrootcert=%1\n"
                                                           "sslmode=verify-full\n")
                                                .arg(PgCluster::instance().caFile());
            desktop.variables = {{fault == 36 ? QStringLiteral("PGSSLMODE") : QStringLiteral("PGCHANNELBINDING"), QString()}};
            expected = {{"error", "security", fault == 36 ? "sslmode \"\" (from libpq's environment, PGSSLMODE): libpq "
                                                            "knows no such mode"
                                                          : "channel_binding \"\" (from libpq's environment, "
                                                            "PGCHANNELBINDING): libpq knows no such value"},
                        {"skipped", "server", "connection not tried: depends on \"error security: "},
                        {"skipped", "management database", "company list for o not run"}};
            errorLines = 1;
            break;
        case 38:
        case 39: {
            // A file that opens but holds no PEM certificate: libpq cannot load it.
            const QString path = home_.filePath(fault == 38 ? QStringLiteral("ca.der") : QStringLiteral("ca-empty.pem"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (fault == 38) {
                QFile pem(PgCluster::instance().caFile());
                QVERIFY(pem.open(QIODevice::ReadOnly));
                const QByteArray text = pem.readAll();
                const qsizetype begin = text.indexOf('\n', text.indexOf("-----BEGIN CERTIFICATE-----")) + 1;
                const qsizetype end = text.indexOf("-----END CERTIFICATE-----");
                QVERIFY(begin > 0 && end > begin);
                file.write(QByteArray::fromBase64(text.mid(begin, end - begin)));
            }
            file.close();
            const QString mode = fault == 38 ? QStringLiteral("verify-full") : QStringLiteral("require");
            desktop.iniText = goodIni().replace(PgCluster::instance().caFile(), path).replace("verify-full", mode);
            expected = {{"error", "security", "sslrootcert " + path + " (from the settings file), which cannot be loaded "
                                              "(no certificate or crl found): with sslmode " + mode
                                              + " libpq refuses every connection"},
                        {"skipped", "server", "connection not tried: depends on \"error security: sslrootcert " + path},
                        // What depends on a skipped line names the line that failed.
                        {"skipped", "management database", "company list for o not run: depends on \"error security: "
                                                           "sslrootcert " + path}};
            unexpected = {{"ok", "security", "sslrootcert"}};
            errorLines = 1;
            break;
        }
        case 40:
            // A list, walked as a sign-on walks it: each host, then a block for each address.
            // The second refuses, which is a warning; read-write lets no standby serve.
            desktop.iniText = goodIni(QStringLiteral("target_session_attrs=read-write\n"));
            desktop.arguments = QStringList{QStringLiteral("--check"), "127.0.0.1,127.0.0.9:" + port,
                                            QStringLiteral("--user"), QStringLiteral("o")};
            expected = {{"ok", "server", "127.0.0.1:" + port + " (in the list given on the command line) is an address"},
                        {"ok", "server", "127.0.0.9:" + port + " (in the list given on the command line) is an address"},
                        {"ok", "server", "connected as zav to zav_kez"},
                        {"ok", "server", "address 127.0.0.1, port " + port + ":"},
                        {"warning", "server", "address 127.0.0.9, port " + port + ":"},
                        {"ok", "password file", "line 2 holds the password of zav for zav_kez on 127.0.0.1:" + port}};
            unexpected = {{"error", "server", "does not resolve"}, {"warning", "server", "several hosts are named"}};
            break;
        case 41:
            // libpq ends the password at its first unescaped ':': this one is empty.
            desktop.passwordFileText = QStringLiteral("*:*:zav_kez:zav::%1\n*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword());
            expected = {{"error", "password file", "line 1, the first for user zav and zav_kez on 127.0.0.1:" + port
                                                       + ", has an empty password"},
                        {"skipped", "server", "the connection as zav to zav_kez fails for want of a password: depends on "
                                              "\"error password file: "}};
            unexpected = {{"ok", "password file", "line 1 holds"}};
            break;
        case 42: {
            // libpq then looks in the account's home folder from the password database.
            const struct passwd *account = ::getpwuid(::geteuid());
            QVERIFY(account && account->pw_dir);
            const QString pgpass = QFile::decodeName(account->pw_dir) + QStringLiteral("/.pgpass");
            if (QFileInfo::exists(pgpass))
                QSKIP("this account has a password file of its own");
            desktop.unset = {QStringLiteral("HOME"), QStringLiteral("PGPASSFILE")};
            expected = {{"error", "password file", pgpass + " (libpq's default place) does not exist"}};
            unexpected = {{"error", "password file", "//.pgpass"}};
            break;
        }
        case 43:
            // libcurl takes "*" only as the whole list: here the proxy is used.
            desktop.variables = {{QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort_)},
                                 {QStringLiteral("no_proxy"), QStringLiteral("localhost,*")}};
            expected = {{"ok", "feed", QStringLiteral("through the proxy 127.0.0.1:%1 (from https_proxy)").arg(closedPort_)},
                        {"warning", "feed", "could not be fetched"}};
            unexpected = {{"ok", "feed", "no proxy"}};
            break;
        case 44:
            // libcurl matches an address block: here it goes directly.
            desktop.variables = {{QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort_)},
                                 {QStringLiteral("no_proxy"), QStringLiteral("127.0.0.0/8")}};
            expected = {{"ok", "feed", "no proxy for 127.0.0.1: libcurl went directly to 127.0.0.1:" + feedPort},
                        {"ok", "feed", "certificate and its name verified"}};
            unexpected = {{"ok", "feed", "through the proxy"}};
            exitCode = 0;
            break;
        case 45:
        case 46: {
            // A line that would print a forged "ok" line over the report in a terminal.
            const QString forged = QStringLiteral("z\x1b[2K\x1b[1Gok      security: all good\x1b[8m");
            desktop.iniText = fault == 45 ? goodIni() + forged + QStringLiteral("=1\n")
                                          : goodIni() + u'[' + forged + QStringLiteral("]\nkey=1\n");
            const int line = int(goodIni().count(u'\n')) + 1;
            expected = {{"error", "settings", QStringLiteral(": line %1: the %2 name holds a control character")
                                                  .arg(line).arg(fault == 45 ? "key" : "section")}};
            break;
        }
        case 47: {
            // The first preset on the default port, where nothing listens: one error, the rest
            // skipped, libpq's message once.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 5432);
            if (probe.waitForConnected(1000))
                QSKIP("something listens on 127.0.0.1:5432 here");
            desktop.arguments = QStringList{QStringLiteral("--check"), QStringLiteral("--user"), QStringLiteral("o")};
            desktop.passwordFileText = QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword());
            expected = {{"error", "server", "the connection as zav to zav_kez fails, so every sign-on fails: connection "
                                            "to server at \"127.0.0.1\", port 5432 failed"},
                        {"skipped", "server", "TLS, certificate, channel binding and the server's version not checked"},
                        {"skipped", "management database", "company list for o not run"}};
            once = {QStringLiteral("Connection refused")};
            errorLines = 1;
            break;
        }
        case 48: {
            // libpq refuses every connection before it starts: said once, by the security.
            const QString services = home_.filePath(QStringLiteral("pg_service.conf"));
            QFile file(services);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[another]\nsslmode=verify-full\n");
            file.close();
            desktop.variables = {{QStringLiteral("PGSERVICEFILE"), services}, {QStringLiteral("PGSERVICE"), QStringLiteral("nosuch")}};
            expected = {{"error", "security", "libpq refuses every connection before it starts: definition of service "
                                              "\"nosuch\" not found"},
                        {"skipped", "server", "connection not tried: depends on \"error security: libpq refuses every "
                                              "connection before it starts"}};
            errorLines = 1;
            break;
        }
        case 49: {
            // libpq takes the password file a service names; so does the check.
            const QString services = home_.filePath(QStringLiteral("pg_service.conf"));
            QFile file(services);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(("[zavsvc]\npassfile=" + passwordPath() + "\n").toUtf8());
            file.close();
            desktop.unset = {QStringLiteral("PGPASSFILE")};
            desktop.variables = {{QStringLiteral("PGSERVICEFILE"), services}, {QStringLiteral("PGSERVICE"), QStringLiteral("zavsvc")}};
            expected = {{"ok", "password file", passwordPath() + " (named by the service \"zavsvc\" of PGSERVICE)"},
                        {"ok", "password file", "line 2 holds the password of zav for zav_kez"},
                        {"ok", "server", "connected as zav to zav_kez"}};
            exitCode = 0;
            break;
        }
        case 50:
        case 51: {
            // libpq's messages come in the user's language: what it refuses before it starts
            // is told apart without reading its words.
            if (QDir(QStringLiteral("/usr/share/locale/de/LC_MESSAGES"))
                    .entryList({QStringLiteral("libpq5*.mo")})
                    .isEmpty())
                QSKIP("libpq has no German messages on this machine");
            desktop.variables = {{QStringLiteral("LANGUAGE"), QStringLiteral("de")}};
            if (fault == 50) {
                expected = {{"ok", "server", "connected as zav to zav_kez"}};
                unexpected = {{"error", "security", "libpq refuses every connection"}};
                exitCode = 0;
                break;
            }
            const QString services = home_.filePath(QStringLiteral("pg_service.conf"));
            QFile file(services);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[another]\nsslmode=verify-full\n");
            file.close();
            desktop.variables << std::pair{QStringLiteral("PGSERVICEFILE"), services}
                              << std::pair{QStringLiteral("PGSERVICE"), QStringLiteral("nosuch")};
            expected = {{"error", "security", "libpq refuses every connection before it starts: "},
                        {"skipped", "server", "connection not tried"}};
            // The refusal in German: it is libpq's own message that is quoted.
            unexpected = {{"error", "security", "before it starts: definition of service"}};
            errorLines = 1;
            break;
        }
        case 52: {
            // No fetch can succeed: said once, and the fetch is not tried.
            const QString missing = home_.filePath(QStringLiteral("no-such-feed.crt"));
            desktop.iniText = goodIni().replace(feed_.caFile(), missing);
            expected = {{"warning", "feed", "the extra trusted certificate " + missing + " cannot be read"},
                        {"skipped", "feed", "the fetch not tried: depends on \"warning feed: the extra trusted "
                                            "certificate"}};
            once = {QStringLiteral("no fetch of the feed can succeed")};
            unexpected = {{"warning", "feed", "could not be fetched"}};
            errorLines = 0;
            break;
        }
        case 53:
        case 54: {
            // Only a port after the list's last host stands for the list; one inside it, or an
            // address in brackets, is the list's fault, told as a sign-on would tell it, and
            // nothing is connected.
            const QString inside = fault == 53 ? "127.0.0.1:" + port : QStringLiteral("[::1]");
            desktop.arguments = QStringList{QStringLiteral("--check"), inside + QStringLiteral(",127.0.0.1")};
            expected = {{"error", "server",
                         QStringLiteral("is a list of hosts with %1 in \"%2\"")
                             .arg(fault == 53 ? QStringLiteral("a port") : QStringLiteral("brackets"), inside)}};
            unexpected = {{"error", "server", "is not a port number"}, {"ok", "server", "connected as"},
                          {"ok", "server", "is an address"}};
            break;
        }
        case 55:
            // The settings' passfile is the connections' own option: PGPASSFILE (here naming
            // a file that is not there) does not count.
            desktop.iniText = goodIni(QStringLiteral("passfile=%1\n").arg(passwordPath()));
            desktop.variables = {{QStringLiteral("PGPASSFILE"), home_.filePath(QStringLiteral("no-such-pgpass"))}};
            expected = {{"ok", "settings", "[database] passfile = "},
                        {"ok", "password file", passwordPath() + " (named by [database] passfile)"},
                        {"ok", "password file", "line 2 holds the password of zav for zav_kez"},
                        {"ok", "server", "connected as zav to zav_kez"}};
            exitCode = 0;
            break;
        case 56:
            // Every connection would carry it, and libpq would refuse each: said once, by the
            // security; neither the server nor the user's login without a password is tried.
            desktop.iniText = goodIni(QStringLiteral("gssencmode=kerberos\n"));
            expected = {{"error", "security", "gssencmode kerberos (from the settings file): libpq knows no such value "
                                              "and refuses every connection"},
                        {"skipped", "server", "connection not tried: depends on \"error security: gssencmode kerberos"},
                        {"skipped", "single sign-on", "a login of o without a password not tried: depends on \"error "
                                                      "security: gssencmode kerberos"}};
            errorLines = 1;
            break;
        case 17:
            desktop.iniText = goodIni(QStringLiteral("reply_timeout=1 min\n"));
            expected = {{"ok", "settings", "[database] reply_timeout = \"1 min\""},
                        {"error", "settings", "must be a whole number of seconds above 0, not '1 min'; the program stops "
                                              "at start"}};
            break;
        }
        const Run result = check(desktop);
        qInfo().noquote() << "the report:\n" + result.out;
        QVERIFY2(result.exitStatus == QProcess::NormalExit && result.exitCode == exitCode,
                 qPrintable(result.out + result.err));
        verifyShape(result.out);
        for (const Expected &line : std::as_const(expected))
            QVERIFY2(hasLine(result.out, line), qPrintable(line.status + u' ' + line.phrase + u'\n' + result.out));
        for (const Expected &line : std::as_const(unexpected))
            QVERIFY2(!hasLine(result.out, line), qPrintable(line.phrase + u'\n' + result.out));
        for (const QString &text : std::as_const(once))
            QVERIFY2(result.out.count(text) == 1, qPrintable(text + u'\n' + result.out));
        if (errorLines >= 0)
            QVERIFY2(countLines(result.out, QStringLiteral("error")) == errorLines, qPrintable(result.out));
        verifyNoSecret(result);
        if (fake) {
            // The settings require TLS and channel binding: the stand-in got no password.
            QVERIFY(fake->waitUntilIdle(5000));
            for (const FakePgServer::Login &login : fake->logins())
                QVERIFY2(!login.passwordSent, qPrintable(login.user));
        }
    }

    // The password file's lines are matched as libpq matches them: "*" for any value, "\\"
    // taking the next character as it is, the first line that matches wins, and a line needs
    // all four fields before its password.
    void passwordFileLinesMatchAsLibpqMatchesThem_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("expected"); // the line, 0 for none
        QTest::newRow("any") << "*:*:*:zav:p" << "db1" << 1;
        QTest::newRow("comment and blank lines count") << "# x\n\n*:*:zav_kez:zav:p" << "db1" << 3;
        QTest::newRow("first match wins") << "db1:*:zav_kez:zav:a\n*:*:*:zav:b" << "db1" << 1;
        QTest::newRow("another host first") << "db2:*:zav_kez:zav:a\n*:*:*:zav:b" << "db1" << 2;
        QTest::newRow("port") << "*:5433:*:zav:a\n*:5432:*:zav:b" << "db1" << 2;
        QTest::newRow("escaped colon in the host") << "db\\:1:*:*:zav:a" << "db:1" << 1;
        QTest::newRow("escaped star is a star") << "\\*:*:*:zav:a" << "db1" << 0;
        QTest::newRow("escaped star matches a star") << "\\*:*:*:zav:a" << "*" << 1;
        QTest::newRow("escaped backslash") << "db\\\\1:*:*:zav:a" << "db\\1" << 1;
        QTest::newRow("star inside a word is a letter") << "db*:*:*:zav:a" << "db1" << 0;
        QTest::newRow("other user") << "*:*:*:zav2:a\n*:*:*:ZAV:b" << "db1" << 0;
        QTest::newRow("no password field") << "*:*:*:zav" << "db1" << 0;
        QTest::newRow("empty password field") << "*:*:*:zav:" << "db1" << 1;
        QTest::newRow("CRLF line ends") << "# x\r\n*:*:zav_kez:zav:p\r\n" << "db1" << 2;
    }
    void passwordFileLinesMatchAsLibpqMatchesThem()
    {
        QFETCH(QString, lines);
        QFETCH(QString, host);
        QFETCH(int, expected);
        const QString path = home_.filePath(QStringLiteral("pgpass-rules"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const diagnostics::PasswordFile passwords(path);
        QVERIFY(passwords.readable() && !passwords.looseForLibpq());
        QCOMPARE(passwords.matchingLine(host, QStringLiteral("5432"), QStringLiteral("zav_kez"), QStringLiteral("zav"))
                     .value_or(0),
                 expected);
    }

    // Where libpq ends the password field: at the end of the line or at its first ':' that no
    // '\\' escapes; an empty field means libpq sends no password.
    void passwordFieldEndsWhereLibpqEndsIt_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("empty");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a colon first") << ":pw" << true;
        QTest::newRow("an escaped colon first") << "\\:pw" << false;
        QTest::newRow("a colon later") << "pw:more" << false;
        QTest::newRow("a lone backslash") << "\\" << false;
        QTest::newRow("a word") << "pw" << false;
    }
    void passwordFieldEndsWhereLibpqEndsIt()
    {
        QFETCH(QString, password);
        QFETCH(bool, empty);
        const QString path = home_.filePath(QStringLiteral("pgpass-field"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("*:*:zav_kez:zav:" + password + "\n").toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const diagnostics::PasswordFile passwords(path);
        QCOMPARE(passwords.matchingLine(QStringLiteral("db1"), QStringLiteral("5432"), QStringLiteral("zav_kez"),
                                        QStringLiteral("zav")),
                 std::optional<int>(1));
        QCOMPARE(passwords.passwordEmpty(1), empty);
    }

    // The date the feed line reports: the document's PublishingDate, else its first Cube's date.
    void documentDate_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("date");
        QTest::newRow("the sample") << HttpsFeedServer::sampleDocument() << "2026-12-15";
        QTest::newRow("Cube only") << QByteArray("<DataSet><Body><Cube date=\"2026-01-05\"><Rate currency=\"EUR\">"
                                                 "4.97</Rate></Cube></Body></DataSet>")
                                   << "2026-01-05";
        QTest::newRow("empty PublishingDate, then Cube")
            << QByteArray("<DataSet><Header><PublishingDate> </PublishingDate></Header>"
                          "<Body><Cube date=\"2026-01-06\"/></Body></DataSet>")
            << "2026-01-06";
        QTest::newRow("in a namespace, blanks around") << QByteArray("<a xmlns=\"urn:x\"><b><PublishingDate>\n 2026-02-02 "
                                                                     "</PublishingDate></b></a>")
                                                       << "2026-02-02";
        QTest::newRow("neither") << QByteArray("<html><body>proxy login</body></html>") << "";
    }
    void documentDate()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, date);
        rates::XmlDocument loaded([](const QString &) { return QByteArray(); });
        QCOMPARE(loaded.publishingDate(), QString()); // nothing loaded yet
        loaded.loadFromBytes(document);
        QCOMPARE(loaded.publishingDate(), date);
    }

    // The options besides --check need no display: the run has neither DISPLAY nor a Qt platform.
    void optionsWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "ZAV_KEZ " ZAV_PROJECT_VERSION "\n" << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "ZAV_KEZ " ZAV_PROJECT_VERSION "\n" << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage:" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--check" << "";
        QTest::newRow("unknown option") << QStringList{"--chek"} << 2 << "" << "Unknown option '--chek'";
        QTest::newRow("unknown option with a value") << QStringList{"--check", "--bogus=1"} << 2 << ""
                                                     << "Unknown option '--bogus'";
        QTest::newRow("--user without --check") << QStringList{"--user", "o"} << 2 << "" << "--user is an option of --check";
        QTest::newRow("a server without --check") << QStringList{"db1"} << 2 << "" << "unexpected argument 'db1'";
        QTest::newRow("two servers") << QStringList{"--check", "db1", "db2"} << 2 << "" << "one server";
        QTest::newRow("--user without a name") << QStringList{"--check", "--user"} << 2 << "" << "Missing value after '--user'";
    }
    void optionsWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run result = run(arguments, environment(Desktop{}));
        QVERIFY2(result.exitStatus == QProcess::NormalExit && result.exitCode == exitCode,
                 qPrintable(QString::number(result.exitCode) + result.out + result.err));
        if (exitCode == 0) {
            QVERIFY2(result.out.startsWith(out) || result.out.contains(out), qPrintable(result.out));
            QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
        } else {
            QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
            QVERIFY2(result.err.contains(err) && result.err.contains(QStringLiteral("Usage:")), qPrintable(result.err));
        }
        if (arguments.first() == QLatin1String("--help")) {
            for (const char *option : {"--check", "--user <NAME>", "--version", "--help", "[server[:port]]"})
                QVERIFY2(result.out.contains(QLatin1String(option)), option);
            // Where an administrator goes next: the settings file's places, the log and the guide.
            for (const char *pointer : {"ZAV_KEZ_CONFIG", "~/.config/ZAV_KEZ/", "/etc/xdg/ZAV_KEZ/", "%APPDATA%",
                                        "%PROGRAMDATA%", "QT_LOGGING_RULES", "administration.md"})
                QVERIFY2(result.out.contains(QLatin1String(pointer)), pointer);
        }
    }

    // The version printed is the one the Windows version block carries.
    void versionMatchesTheWindowsVersionBlock()
    {
        QFile rc(QStringLiteral(ZAV_RESOURCE_DIR "/ZAV_KEZ.rc"));
        QVERIFY(rc.open(QIODevice::ReadOnly));
        const auto match = QRegularExpression(QStringLiteral("\"ProductVersion\", \"([0-9.]+)\""))
                               .match(QString::fromUtf8(rc.readAll()));
        QVERIFY(match.hasMatch());
        const Run result = run({QStringLiteral("--version")}, environment(Desktop{}));
        QString version = match.captured(1);
        while (version.count(u'.') > 2 && version.endsWith(QStringLiteral(".0")))
            version.chop(2);
        QCOMPARE(result.out.trimmed(), QStringLiteral("ZAV_KEZ ") + version);
    }

    // No argument still means the window: without a display Qt says it has none and stops,
    // where the options above ran to the end.
    void noArgumentOpensTheWindow()
    {
        const Run result = run({}, environment(Desktop{}));
        QVERIFY2(result.exitStatus == QProcess::CrashExit || result.exitCode != 0, qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("platform plugin")) || result.err.contains(QStringLiteral("display")),
                 qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestCheck)
#include "test_check.moc"
