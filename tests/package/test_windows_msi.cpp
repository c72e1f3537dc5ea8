// The Windows package as an administrator deploys it, tried under Wine in a Wine prefix of
// its own: a silent per-machine install of an older version with the deployment settings as
// msiexec properties, which land in the machine's policy key; a major upgrade to this
// version given no properties, which keeps them; the older package then refused; the
// installed program, started through its Start-menu shortcut with nothing on its path but
// Windows' own folders and a user's settings file that asks for no TLS, signs on against
// the test cluster with the policy's verify-full, channel binding and password file, and
// starts a stand-in module; --check names the policy as the source; installing the same
// package again repairs it; a property the program cannot use is let through and --check
// names it; a silent uninstall leaves nothing of ours but keeps a policy value that Group
// Policy wrote.
//
// The Windows build (ZAV_WINDOWS_BUILD_DIR, where scripts/windows-installer.sh makes the
// package, and with ZAV_MSI_EXTRA_VERSIONS=0.9.0 an older one from the same files in
// installer-test/) supplies it, the stand-in module and the sign-on driver (in
// installer-test/), a Qt input plugin that Qt loads into the program from the folder named
// by QT_PLUGIN_PATH (Wine hands a Windows program the host's WINEQT_* variables as QT_*).
// Skipped where Wine or that build is absent.
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

const QString wineLoader = QStringLiteral("/usr/lib/wine/wine64");
const QString wineServer = QStringLiteral("/usr/lib/wine/wineserver");
const QString policyKey = QStringLiteral("HKLM\\SOFTWARE\\Policies\\ZAV_KEZ");
const QString uninstallKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString passFile = QStringLiteral("C:\\ProgramData\\ZAV_KEZ\\pgpass.conf");

struct Run {
    int exitCode = -1;
    QString output;
};

// The Windows path of a file on this machine, through Wine's Z: drive.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).replace(u'/', u'\\');
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size() + 1);
    files.sort();
    return files;
}

} // namespace

class TestWindowsMsi : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString package;  // this version
    QString older;    // the same files as a lower version
    QString prefix;
    QProcessEnvironment wine;
    std::unique_ptr<HttpsFeedServer> feed;

    Run run(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 180000)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.start(wineLoader, arguments);
        Run result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.output = QStringLiteral("wine %1 did not finish: ").arg(arguments.join(u' '));
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output += QString::fromLocal8Bit(process.readAll());
        return result;
    }

    // Waits until every Windows process of the prefix has ended; false after two minutes.
    bool waitForWine()
    {
        QProcess server;
        server.setProcessEnvironment(wine);
        server.start(wineServer, {QStringLiteral("-w")});
        if (server.waitForFinished(120000))
            return true;
        server.kill();
        server.waitForFinished();
        return false;
    }

    // msiexec, silent, with a verbose log; the exit status and the log.
    Run msiexec(const QStringList &arguments)
    {
        static int counter = 0;
        const QString log = work.filePath(QStringLiteral("msiexec-%1.log").arg(++counter));
        Run result = run(QStringList{QStringLiteral("msiexec")} + arguments
                             + QStringList{QStringLiteral("/qn"), QStringLiteral("/l*v"), windowsPath(log)},
                         wine);
        waitForWine();
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            // Windows Installer writes its log in UTF-16 when it begins with a byte-order mark.
            result.output += bytes.startsWith("\xff\xfe")
                                 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                      (bytes.size() - 2) / 2)
                                 : QString::fromLocal8Bit(bytes);
        }
        return result;
    }

    // The values under a registry key and its subkeys, as "subkey\name=value".
    QStringList registryValues(const QString &key)
    {
        const Run listed = run({QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/s")}, wine);
        waitForWine();
        QStringList values;
        QString subkey;
        static const QRegularExpression valueLine(QStringLiteral("^    (\\S+)    REG_\\w+    (.*)$"));
        for (const QString &line : listed.output.split(QRegularExpression(QStringLiteral("\r?\n")))) {
            if (line.startsWith(u"HKEY_")) {
                subkey = line.section(u'\\', key.count(u'\\') + 1);
                continue;
            }
            const auto match = valueLine.match(line);
            if (match.hasMatch())
                values << (subkey.isEmpty() ? QString() : subkey + u'\\') + match.captured(1) + u'=' + match.captured(2);
        }
        values.sort();
        return values;
    }

    // The versions of ZAV_KEZ listed under Apps (Windows' uninstall list).
    QStringList listedVersions()
    {
        const Run listed = run({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey, QStringLiteral("/s")}, wine);
        waitForWine();
        QStringList versions;
        bool ours = false;
        QString version;
        for (const QString &line : listed.output.split(QRegularExpression(QStringLiteral("\r?\n")))) {
            if (line.startsWith(u"HKEY_")) {
                if (ours)
                    versions << version;
                ours = false;
                version.clear();
            } else if (line.contains(QRegularExpression(QStringLiteral("^    DisplayName    REG_SZ    ZAV_KEZ$")))) {
                ours = true;
            } else if (line.startsWith(u"    DisplayVersion    REG_SZ    ")) {
                version = line.section(QStringLiteral("REG_SZ    "), 1);
            }
        }
        if (ours)
            versions << version;
        return versions;
    }

    QString installFolder() const { return prefix + QStringLiteral("/drive_c/Program Files/ZAV_KEZ"); }
    QString onDriveC(const QString &windows) const
    {
        return prefix + QStringLiteral("/drive_c/") + QString(windows).mid(3).replace(u'\\', u'/');
    }

    QString shortcut() const
    {
        QDirIterator it(prefix + QStringLiteral("/drive_c"), {QStringLiteral("ZAV_KEZ.lnk")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // The installed program's --check against the cluster, as an administrator runs it.
    Run check()
    {
        QProcessEnvironment environment = wine;
        environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        const Run checked = run({QStringLiteral("C:\\Program Files\\ZAV_KEZ\\ZAV_KEZ.exe"), QStringLiteral("--check"),
                                 QStringLiteral("%1:%2").arg(PgCluster::instance().host(),
                                                             QString::number(PgCluster::instance().port()))},
                                environment);
        waitForWine();
        return checked;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(wineLoader).isExecutable())
            QSKIP("Wine (wine64) is not installed");
        const QDir build(QStringLiteral(ZAV_WINDOWS_BUILD_DIR));
        package = build.filePath(QStringLiteral("ZAV_KEZ-" ZAV_VERSION "-x64.msi"));
        older = build.filePath(QStringLiteral("installer-test/ZAV_KEZ-0.9.0-x64.msi"));
        if (!QFileInfo::exists(package) || !QFileInfo::exists(older)) {
            // scripts/test.sh makes the packages first and says so: then their absence fails.
            if (qEnvironmentVariableIntValue("ZAV_WINDOWS_INSTALLER_EXPECTED") == 1)
                QFAIL("no packages in " ZAV_WINDOWS_BUILD_DIR " although scripts/windows-installer.sh ran");
            QSKIP("no packages in " ZAV_WINDOWS_BUILD_DIR " (ZAV_MSI_EXTRA_VERSIONS=0.9.0 "
                  "scripts/windows-installer.sh makes them)");
        }
        QVERIFY(work.isValid());
        prefix = work.filePath(QStringLiteral("wine"));
        wine = QProcessEnvironment::systemEnvironment();
        wine.insert(QStringLiteral("WINEPREFIX"), prefix);
        wine.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
        // No menu builder either: it would copy the Start-menu shortcut into this user's
        // desktop menus, outside the prefix.
        wine.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml,winemenubuilder.exe="));
        // Only Windows' own folders on the program's path, and none of libpq's or our own
        // variables: the machine's settings alone count.
        for (const char *name : {"WINEPATH", "ZAV_KEZ_CONFIG", "PGPASSFILE", "PGSSLMODE", "PGSSLROOTCERT",
                                 "PGCHANNELBINDING", "PGPASSWORD", "WINEQT_PLUGIN_PATH"})
            wine.remove(QLatin1String(name));
        wine.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("xdg-data")));
        wine.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("xdg-config")));
        const Run ready = run({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("exit")}, wine);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        // A crash of the installed program prints Wine's backtrace instead of waiting on a
        // dialog on the test's display.
        const Run noDialog = run({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Wine\\WineDbg"),
                                  QStringLiteral("/v"), QStringLiteral("ShowCrashDialog"), QStringLiteral("/t"),
                                  QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("0"), QStringLiteral("/f")},
                                 wine);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        QVERIFY2(noDialog.exitCode == 0, qPrintable(noDialog.output));
        QVERIFY2(QFileInfo::exists(prefix + QStringLiteral("/drive_c/windows")), qPrintable(ready.output));

        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p1"), {QStringLiteral("Vorm")});
        feed = std::make_unique<HttpsFeedServer>();
        feed->setBody(HttpsFeedServer::sampleDocument());
    }

    void cleanupTestCase()
    {
        feed.reset();
        if (prefix.isEmpty())
            return;
        QProcess server;
        server.setProcessEnvironment(wine);
        server.start(wineServer, {QStringLiteral("-k")});
        server.waitForFinished(30000);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
    }

    void smallEnoughAndNamed()
    {
        const qint64 size = QFileInfo(package).size();
        QVERIFY2(size <= 20 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes").arg(size)));
    }

    // An older version, installed with the settings on the command line.
    void installWithPropertiesWritesMachinePolicy()
    {
        const Run installed = msiexec(
            {QStringLiteral("/i"), windowsPath(older), QStringLiteral("PRESET1=%1").arg(PgCluster::instance().host()),
             QStringLiteral("PRESET2=db2.invalid"), QStringLiteral("SSLMODE=verify-full"),
             QStringLiteral("SSLROOTCERT=%1").arg(windowsPath(PgCluster::instance().caFile())),
             QStringLiteral("CHANNELBINDING=require"), QStringLiteral("PASSFILE=%1").arg(passFile),
             // Schannel matches no certificate issued for an IP address: the feed is named.
             QStringLiteral("FEEDHOST=localhost:%1").arg(feed->hostPort().section(u':', 1)),
             QStringLiteral("FEEDCAFILE=%1").arg(windowsPath(feed->caFile()))});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output.right(3000)));
        const QStringList files = filesUnder(installFolder());
        for (const char *expected : {"ZAV_KEZ.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
                                     "styles/qwindowsvistastyle.dll", "libpq.dll", "libssl-3-x64.dll", "libcrypto-3-x64.dll",
                                     "libcurl-4.dll", "libxml2-2.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                     "libwinpthread-1.dll", "licenses/zav-kez/copyright.txt",
                                     "admx-templates/ZAV_KEZ.admx", "admx-templates/en-US/ZAV_KEZ.adml",
                                     "admx-templates/ro-RO/ZAV_KEZ.adml"})
            QVERIFY2(files.contains(QLatin1String(expected)), qPrintable(expected + QStringLiteral(" not in ") + files.join(u' ')));
        // Each library shipped has its licence.
        for (const char *component : {"qt6-base", "openssl", "postgresql", "curl", "libxml2", "mingw-w64", "gcc-mingw-w64"}) {
            const QString folder = QStringLiteral("licenses/%1/").arg(QLatin1String(component));
            QVERIFY2(std::any_of(files.begin(), files.end(), [&](const QString &file) { return file.startsWith(folder); }),
                     qPrintable(folder));
        }
        for (const QString &file : files)
            QVERIFY2(!file.contains(u"Qt6Test") && !file.contains(u"Qt6Network") && !file.contains(u"qoffscreen"),
                     qPrintable(file));
        QVERIFY2(!shortcut().isEmpty(), "no Start-menu shortcut ZAV_KEZ.lnk");
        QCOMPARE(listedVersions(), QStringList{QStringLiteral("0.9.0")});
        // Only the values given, each named as in the settings file.
        QCOMPARE(registryValues(policyKey),
                 (QStringList{QStringLiteral("database\\channel_binding=require"),
                              QStringLiteral("database\\passfile=") + passFile,
                              QStringLiteral("database\\sslmode=verify-full"),
                              QStringLiteral("database\\sslrootcert=") + windowsPath(PgCluster::instance().caFile()),
                              QStringLiteral("feed\\ca_file=") + windowsPath(feed->caFile()),
                              QStringLiteral("feed\\host=localhost:") + feed->hostPort().section(u':', 1),
                              QStringLiteral("servers\\preset1=") + PgCluster::instance().host(),
                              QStringLiteral("servers\\preset2=db2.invalid")}));
    }

    // This version over the older one, given no properties: one product, the same policy.
    void majorUpgradeKeepsTheSettings()
    {
        const QStringList before = registryValues(policyKey);
        const Run upgraded = msiexec({QStringLiteral("/i"), windowsPath(package)});
        QVERIFY2(upgraded.exitCode == 0, qPrintable(upgraded.output.right(3000)));
        QCOMPARE(listedVersions(), QStringList{QStringLiteral(ZAV_VERSION)});
        QCOMPARE(registryValues(policyKey), before);
        QVERIFY(QFileInfo::exists(installFolder() + QStringLiteral("/ZAV_KEZ.exe")));
        QVERIFY2(!shortcut().isEmpty(), "no Start-menu shortcut after the upgrade");
        // The older product is removed before this one is put in place (between InstallValidate
        // and InstallInitialize), not after it is finished: the two then never share files, and
        // the new product's records are written last.
        QProcess sequence;
        sequence.start(QStringLiteral("msiinfo"), {QStringLiteral("export"), package, QStringLiteral("InstallExecuteSequence")});
        QVERIFY(sequence.waitForFinished(30000));
        QVERIFY2(sequence.exitCode() == 0, "msiinfo (msitools) cannot read the package");
        QMap<QString, int> step;
        for (const QString &line : QString::fromUtf8(sequence.readAllStandardOutput()).split(u'\n')) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() == 3)
                step.insert(fields[0], fields[2].toInt());
        }
        QVERIFY2(step.value(QStringLiteral("InstallValidate")) > 0
                     && step.value(QStringLiteral("RemoveExistingProducts")) > step.value(QStringLiteral("InstallValidate"))
                     && step.value(QStringLiteral("RemoveExistingProducts")) < step.value(QStringLiteral("InstallInitialize")),
                 qPrintable(QStringLiteral("RemoveExistingProducts at %1, InstallValidate at %2, InstallInitialize at %3")
                                .arg(step.value(QStringLiteral("RemoveExistingProducts")))
                                .arg(step.value(QStringLiteral("InstallValidate")))
                                .arg(step.value(QStringLiteral("InstallInitialize")))));
    }

    // The older package straight after the upgrade: refused with its message, nothing changed.
    void downgradeIsRefused()
    {
        const QStringList policy = registryValues(policyKey);
        const Run refused = msiexec({QStringLiteral("/i"), windowsPath(older)});
        // 1603, the install failed (Wine's msiexec hands back its last byte only).
        QVERIFY2(refused.exitCode == 1603 || refused.exitCode == (1603 & 0xff), qPrintable(refused.output.right(3000)));
        // This version was found as the newer one; the launch condition that then stops the
        // install carries the message (Wine writes no message to a silent install's log,
        // Windows does: so it is read from the package).
        QVERIFY2(refused.output.contains(QRegularExpression(QStringLiteral("ZAV_NEWER_FOUND = \\{[0-9A-F-]+\\}"))),
                 qPrintable(refused.output.right(3000)));
        QProcess conditions;
        conditions.start(QStringLiteral("msiinfo"), {QStringLiteral("export"), older, QStringLiteral("LaunchCondition")});
        QVERIFY(conditions.waitForFinished(30000));
        QVERIFY2(conditions.exitCode() == 0, "msiinfo (msitools) cannot read the package");
        const QString table = QString::fromUtf8(conditions.readAllStandardOutput());
        QVERIFY2(table.contains(QStringLiteral("NOT ZAV_NEWER_FOUND\tA newer version of ZAV_KEZ is installed already.")),
                 qPrintable(table));
        QCOMPARE(listedVersions(), QStringList{QStringLiteral(ZAV_VERSION)});
        QCOMPARE(registryValues(policyKey), policy);
        QVERIFY(QFileInfo::exists(installFolder() + QStringLiteral("/ZAV_KEZ.exe")));
    }

    // The user's own settings file asks for no TLS and another password file; the policy wins.
    void installedProgramSignsOnWithThePolicy()
    {
        // The machine-wide password file, where the policy names it.
        QVERIFY(QDir().mkpath(onDriveC(QStringLiteral("C:\\ProgramData\\ZAV_KEZ"))));
        QFile::remove(onDriveC(passFile));
        QVERIFY(QFile::copy(ZavDatabases::passwordFile(), onDriveC(passFile)));
        const Run appData = run({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %APPDATA%")}, wine);
        waitForWine();
        const QString userFolder = appData.output.trimmed();
        QVERIFY2(userFolder.startsWith(u"C:\\"), qPrintable(appData.output));
        const QString userIni = onDriveC(userFolder + QStringLiteral("\\ZAV_KEZ\\ZAV_KEZ.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(userIni).absolutePath()));
        QFile ini(userIni);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[database]\r\nsslmode=disable\r\npassfile=C:\\nowhere\\pgpass.conf\r\n");
        ini.close();

        // --check: the policy's values and their source; the user's file overridden.
        const Run checked = check();
        QVERIFY2(checked.output.contains(QStringLiteral("sslmode verify-full (from the machine policy, "
                                                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\ZAV_KEZ\\database\\sslmode)")),
                 qPrintable(checked.output));
        QVERIFY2(checked.output.contains(QStringLiteral("[database] sslmode = \"disable\" is overridden by the machine "
                                                        "policy: \"verify-full\"")),
                 qPrintable(checked.output));
        QVERIFY2(checked.output.contains(QStringLiteral("[database] passfile = \"C:\\nowhere\\pgpass.conf\" is overridden")),
                 qPrintable(checked.output));
        QVERIFY2(checked.output.contains(QStringLiteral("channel_binding require (from the machine policy")),
                 qPrintable(checked.output));
        QVERIFY2(checked.output.contains(passFile + QStringLiteral(" (named by the machine policy")), qPrintable(checked.output));
        // Warnings (the overridden values) but no error.
        QStringList notOk = checked.output.split(u'\n');
        notOk.removeIf([](const QString &line) { return line.startsWith(u"ok "); });
        QVERIFY2(!checked.output.contains(QRegularExpression(QStringLiteral("(^|\n)error "))), qPrintable(notOk.join(u'\n')));

        // The stand-in module, where a user keeps the modules: in the program's working folder.
        QVERIFY(QFile::copy(QStringLiteral(ZAV_WINDOWS_BUILD_DIR "/installer-test/module_stub.exe"),
                            installFolder() + QStringLiteral("/Vorm.exe")));
        const QString plugins = QStringLiteral(ZAV_WINDOWS_BUILD_DIR "/installer-test");
        QVERIFY(QFileInfo::exists(plugins + QStringLiteral("/generic/zav_signon_driver.dll")));
        const QString moduleOutput = work.filePath(QStringLiteral("module.out"));
        const QString report = work.filePath(QStringLiteral("driver.txt"));
        QProcessEnvironment environment = wine;
        environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        environment.insert(QStringLiteral("WINEQT_PLUGIN_PATH"), windowsPath(plugins));
        environment.insert(QStringLiteral("WINEQT_QPA_GENERIC_PLUGINS"), QStringLiteral("zavsignondriver"));
        environment.insert(QStringLiteral("ZAV_DRIVER_SERVER"), PgCluster::instance().host());
        environment.insert(QStringLiteral("ZAV_DRIVER_PORT"), QString::number(PgCluster::instance().port()));
        environment.insert(QStringLiteral("ZAV_DRIVER_USER"), QStringLiteral("o"));
        environment.insert(QStringLiteral("ZAV_DRIVER_PASSWORD"), ZavDatabases::serverUserPassword());
        environment.insert(QStringLiteral("ZAV_DRIVER_OPERATOR"), QStringLiteral("ana"));
        environment.insert(QStringLiteral("ZAV_DRIVER_OPERATOR_PASSWORD"), QStringLiteral("p1"));
        environment.insert(QStringLiteral("ZAV_DRIVER_MODULE"), QStringLiteral("Vorm"));
        environment.insert(QStringLiteral("ZAV_DRIVER_MODULE_OUTPUT"), windowsPath(moduleOutput));
        environment.insert(QStringLiteral("ZAV_STUB_OUTPUT"), windowsPath(moduleOutput));
        environment.insert(QStringLiteral("ZAV_DRIVER_REPORT"), windowsPath(report));
        const int requestsBefore = feed->requests();

        // Started as a user starts it: through the Start-menu shortcut, which sets the
        // working folder.
        const QString link = shortcut();
        QVERIFY(!link.isEmpty());
        const Run started = run({QStringLiteral("start"), QStringLiteral("/wait"), QStringLiteral("/unix"), link}, environment);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        QFile said(report);
        QVERIFY2(said.open(QIODevice::ReadOnly), qPrintable(started.output));
        const QString program = QString::fromUtf8(said.readAll());
        QStringList sayings = program.split(u'\n');
        sayings.removeIf([](const QString &line) { return line.startsWith(u"sign-on driver: loaded "); });
        const QString summary = started.output + sayings.join(u'\n');
        QVERIFY2(program.contains(u"sign-on driver: signed on"), qPrintable(summary));
        QVERIFY2(program.contains(u"sign-on driver: module started"), qPrintable(summary));
        // The rate document came from the feed the policy names, into the company database.
        QCOMPARE(feed->requests(), requestsBefore + 1);
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"), QStringLiteral("select count(*) from curs_bnr_primit")),
                 QStringLiteral("1"));

        // The module ran in the install folder with the five values of the sign-on.
        QFile record(moduleOutput);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray bytes = record.readAll();
        QStringList fields = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2)
                                 .split(QChar(u'\0'));
        QCOMPARE(fields.takeLast(), QString());
        QCOMPARE(fields.value(0).toLower(), QStringLiteral("c:\\program files\\zav_kez"));
        QCOMPARE(fields.mid(2), (QStringList{PgCluster::instance().host(), QStringLiteral("firma_a"), QStringLiteral("ana"),
                                             QStringLiteral("ana"), QString::number(PgCluster::instance().port())}));

        // Nothing but Windows' own folders on the path, and every DLL the program loaded
        // came from Windows or from the install folder (the driver from its own).
        const QRegularExpression pathLine(QStringLiteral("sign-on driver: PATH=([^\\r\\n]*)"));
        const QString path = pathLine.match(program).captured(1);
        QVERIFY2(!path.isEmpty(), qPrintable(program));
        for (const QString &entry : path.split(u';', Qt::SkipEmptyParts))
            QVERIFY2(entry.startsWith(u"C:\\windows", Qt::CaseInsensitive), qPrintable(path));
        QSet<QString> loadedFromInstall;
        const QRegularExpression loadedLine(QStringLiteral("sign-on driver: loaded ([^\\r\\n]*)"));
        for (auto match = loadedLine.globalMatch(program); match.hasNext();) {
            const QString module = match.next().captured(1);
            const QString lower = module.toLower();
            if (lower.startsWith(u"c:\\windows\\") || lower.endsWith(u"\\zav_signon_driver.dll"))
                continue;
            QVERIFY2(lower.startsWith(u"c:\\program files\\zav_kez\\"), qPrintable(module));
            loadedFromInstall << lower.mid(int(qstrlen("c:\\program files\\zav_kez\\"))).replace(u'\\', u'/');
        }
        // What ships is what the program loads: every DLL of the install folder was loaded.
        for (const QString &file : filesUnder(installFolder())) {
            if (file.endsWith(u".dll", Qt::CaseInsensitive) || file == u"ZAV_KEZ.exe")
                QVERIFY2(loadedFromInstall.contains(file.toLower()),
                         qPrintable(file + QStringLiteral(" ships but was not loaded; loaded: ")
                                    + QStringList(loadedFromInstall.values()).join(u' ')));
        }
        QFile::remove(userIni);
    }

    void samePackageAgainRepairs()
    {
        const QString licence = installFolder() + QStringLiteral("/licenses/zav-kez/copyright.txt");
        QVERIFY(QFile::remove(licence));
        const QStringList policy = registryValues(policyKey);
        const Run repaired = msiexec({QStringLiteral("/i"), windowsPath(package)});
        QVERIFY2(repaired.exitCode == 0, qPrintable(repaired.output.right(3000)));
        QVERIFY2(QFileInfo::exists(licence), qPrintable(repaired.output.right(3000)));
        QCOMPARE(registryValues(policyKey), policy);
        QCOMPARE(listedVersions(), QStringList{QStringLiteral(ZAV_VERSION)});
    }

    // The package does not judge the values it is given: the installed program's --check
    // does, naming the key and where it came from. A value given again wins over the kept one.
    void badPropertyIsReportedByTheCheck()
    {
        const Run installed = msiexec({QStringLiteral("/i"), windowsPath(package), QStringLiteral("SSLMODE=verify-fulll")});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output.right(3000)));
        QVERIFY(registryValues(policyKey).contains(QStringLiteral("database\\sslmode=verify-fulll")));
        const Run checked = check();
        QVERIFY2(checked.exitCode != 0, qPrintable(checked.output));
        QVERIFY2(checked.output.contains(QStringLiteral("sslmode verify-fulll (from the machine policy, "
                                                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\ZAV_KEZ\\database\\sslmode): "
                                                        "libpq knows no such mode")),
                 qPrintable(checked.output));
        const Run mended = msiexec({QStringLiteral("/i"), windowsPath(package), QStringLiteral("SSLMODE=verify-full")});
        QVERIFY2(mended.exitCode == 0, qPrintable(mended.output.right(3000)));
        QVERIFY(registryValues(policyKey).contains(QStringLiteral("database\\sslmode=verify-full")));
    }

    void silentUninstallLeavesNothingOfOurs()
    {
        // A value Group Policy wrote (here by hand) is not the package's to remove.
        const Run byPolicy = run({QStringLiteral("reg"), QStringLiteral("add"), policyKey + QStringLiteral("\\database"),
                                  QStringLiteral("/v"), QStringLiteral("reply_timeout"), QStringLiteral("/d"),
                                  QStringLiteral("45"), QStringLiteral("/f")},
                                 wine);
        waitForWine();
        QVERIFY2(byPolicy.exitCode == 0, qPrintable(byPolicy.output));
        const QString link = shortcut();
        const Run removed = msiexec({QStringLiteral("/x"), windowsPath(package)});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output.right(3000)));
        // Only the module the user put there is left.
        QCOMPARE(filesUnder(installFolder()), QStringList{QStringLiteral("Vorm.exe")});
        QVERIFY2(shortcut().isEmpty(), qPrintable(link));
        QVERIFY(listedVersions().isEmpty());
        QCOMPARE(registryValues(policyKey), QStringList{QStringLiteral("database\\reply_timeout=45")});
        QCOMPARE(registryValues(QStringLiteral("HKLM\\SOFTWARE\\ZAV_KEZ")), QStringList{});
        // Neither the installs nor the uninstall touched the Linux user's menus or icons.
        for (const char *folder : {"xdg-data", "xdg-config"}) {
            const QStringList left = filesUnder(work.filePath(QLatin1String(folder)));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsMsi)
#include "test_windows_msi.moc"
