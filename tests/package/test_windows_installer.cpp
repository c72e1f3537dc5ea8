// The Windows installer as a user gets it, tried under Wine in a Wine prefix of its own: a
// silent install; the installed program, started through its Start-menu shortcut with
// nothing on its path but Windows' own folders, signs on against the test cluster (TLS,
// verify-full, channel binding), takes the day's rates from a local HTTPS feed and starts a
// stand-in module from its working folder; then a silent uninstall leaves nothing of ours.
//
// The Windows build (ZAV_WINDOWS_BUILD_DIR, where scripts/windows-installer.sh makes the
// installer) supplies it, the stand-in module and the sign-on driver (in installer-test/),
// a Qt input plugin that Qt loads into the program from the folder named by QT_PLUGIN_PATH
// (Wine hands a Windows program the host's WINEQT_* variables as QT_*). Skipped where Wine
// or that build is absent.
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

const QString wineLoader = QStringLiteral("/usr/lib/wine/wine64");
const QString wineServer = QStringLiteral("/usr/lib/wine/wineserver");

struct Run {
    int exitCode = -1;
    QString output;
};

// The Windows path of a file on this machine, through Wine's Z: drive.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).replace(u'/', u'\\');
}

// The same, with forward slashes, for an INI file (where a backslash starts an escape).
QString iniPath(const QString &path) { return windowsPath(path).replace(u'\\', u'/'); }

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

class TestWindowsInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString installer;
    QString prefix;
    QProcessEnvironment wine;

    Run run(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 120000)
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

    // Waits until every Windows process of the prefix has ended (an NSIS uninstaller goes
    // on in a copy of itself after the one started has returned).
    // False when they are still running after two minutes.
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

    QString installFolder() const { return prefix + QStringLiteral("/drive_c/Program Files/ZAV_KEZ"); }

    QString shortcut() const
    {
        QDirIterator it(prefix + QStringLiteral("/drive_c"), {QStringLiteral("ZAV_KEZ.lnk")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(wineLoader).isExecutable())
            QSKIP("Wine (wine64) is not installed");
        const QDir build(QStringLiteral(ZAV_WINDOWS_BUILD_DIR));
        const QStringList made = build.entryList({QStringLiteral("ZAV_KEZ-*-win64-setup.exe")}, QDir::Files);
        if (made.isEmpty()) {
            // scripts/test.sh makes the installer first and says so: then its absence fails.
            if (qEnvironmentVariableIntValue("ZAV_WINDOWS_INSTALLER_EXPECTED") == 1)
                QFAIL("no installer in " ZAV_WINDOWS_BUILD_DIR " although scripts/windows-installer.sh ran");
            QSKIP("no installer in " ZAV_WINDOWS_BUILD_DIR " (scripts/windows-installer.sh makes it)");
        }
        installer = build.filePath(made.first());
        QVERIFY(work.isValid());
        prefix = work.filePath(QStringLiteral("wine"));
        wine = QProcessEnvironment::systemEnvironment();
        wine.insert(QStringLiteral("WINEPREFIX"), prefix);
        wine.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
        // No menu builder either: it would copy the Start-menu shortcut into this user's
        // desktop menus, outside the prefix.
        wine.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml,winemenubuilder.exe="));
        // Only Windows' own folders on the program's path.
        wine.remove(QStringLiteral("WINEPATH"));
        // The desktop's menus and icons of this user, where Wine would copy shortcuts: in
        // the work folder, so that the last step can see that nothing was put there.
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
    }

    void cleanupTestCase()
    {
        if (prefix.isEmpty())
            return;
        QProcess server;
        server.setProcessEnvironment(wine);
        server.start(wineServer, {QStringLiteral("-k")});
        server.waitForFinished(30000);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
    }

    void smallEnough()
    {
        const qint64 size = QFileInfo(installer).size();
        QVERIFY2(size <= 20 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes").arg(size)));
        QVERIFY2(QFileInfo(installer).fileName() == QStringLiteral("ZAV_KEZ-" ZAV_VERSION "-win64-setup.exe"),
                 qPrintable(installer));
    }

    void silentInstallPutsTheProgramInPlace()
    {
        const Run installed = run({installer, QStringLiteral("/S")}, wine);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        const QStringList files = filesUnder(installFolder());
        for (const char *expected : {"ZAV_KEZ.exe", "Uninstall.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
                                     "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "libpq.dll", "libssl-3-x64.dll", "libcrypto-3-x64.dll",
                                     "libcurl-4.dll", "libxml2-2.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                     "libwinpthread-1.dll", "licenses/zav-kez/copyright.txt"})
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
    }

    void installedProgramSignsOnAndStartsAModule()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p1"), {QStringLiteral("Vorm")});
        HttpsFeedServer feed;
        feed.setBody(HttpsFeedServer::sampleDocument());

        // The stand-in module, where a user keeps the modules: in the program's working folder.
        QVERIFY(QFile::copy(QStringLiteral(ZAV_WINDOWS_BUILD_DIR "/installer-test/module_stub.exe"),
                            installFolder() + QStringLiteral("/Vorm.exe")));
        // The driver, in a plugin folder of its own outside the installed tree.
        const QString plugins = QStringLiteral(ZAV_WINDOWS_BUILD_DIR "/installer-test");
        QVERIFY(QFileInfo::exists(plugins + QStringLiteral("/generic/zav_signon_driver.dll")));

        // Schannel matches no certificate issued for an IP address: the feed is named.
        const QString ini = work.filePath(QStringLiteral("ZAV_KEZ.ini"));
        QFile settings(ini);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[servers]\npreset1=db.invalid\n[feed]\nhost=localhost:%1\nca_file=%2\n"
                                      "[database]\nsslmode=verify-full\nsslrootcert=%3\nchannel_binding=require\n")
                           .arg(feed.hostPort().section(u':', 1), iniPath(feed.caFile()),
                                iniPath(PgCluster::instance().caFile()))
                           .toUtf8());
        settings.close();
        const QString moduleOutput = work.filePath(QStringLiteral("module.out"));
        // A program started from a shortcut has no standard error to read: the driver
        // writes what it says to a file too.
        const QString report = work.filePath(QStringLiteral("driver.txt"));

        QProcessEnvironment environment = wine;
        environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), windowsPath(ini));
        environment.insert(QStringLiteral("PGPASSFILE"), windowsPath(ZavDatabases::passwordFile()));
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

        // Started as a user starts it: through the Start-menu shortcut, which sets the
        // working folder.
        const QString link = shortcut();
        QVERIFY(!link.isEmpty());
        const Run started = run({QStringLiteral("start"), QStringLiteral("/wait"), QStringLiteral("/unix"), link}, environment);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        QFile said(report);
        QVERIFY2(said.open(QIODevice::ReadOnly), qPrintable(started.output));
        const Run program{started.exitCode, QString::fromUtf8(said.readAll())};
        // What the driver said, but the list of DLLs (QtTest shortens long messages).
        QStringList sayings = program.output.split(u'\n');
        sayings.removeIf([](const QString &line) { return line.startsWith(u"sign-on driver: loaded "); });
        const QString summary = started.output + sayings.join(u'\n');
        // (start hands back its own status, not the program's: the driver's words tell.)
        QVERIFY2(program.output.contains(u"sign-on driver: signed on"), qPrintable(summary));
        QVERIFY2(program.output.contains(u"sign-on driver: module started"), qPrintable(summary));

        // The rate document went through libcurl (Schannel) and libxml2 into the company database.
        QCOMPARE(feed.requests(), 1);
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
        const QString path = pathLine.match(program.output).captured(1);
        QVERIFY2(!path.isEmpty(), qPrintable(program.output));
        for (const QString &entry : path.split(u';', Qt::SkipEmptyParts))
            QVERIFY2(entry.startsWith(u"C:\\windows", Qt::CaseInsensitive), qPrintable(path));
        QSet<QString> loadedFromInstall;
        const QRegularExpression loadedLine(QStringLiteral("sign-on driver: loaded ([^\\r\\n]*)"));
        for (auto match = loadedLine.globalMatch(program.output); match.hasNext();) {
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
    }

    void silentUninstallLeavesNothingOfOurs()
    {
        const QString link = shortcut();
        QVERIFY(QFileInfo::exists(installFolder() + QStringLiteral("/Uninstall.exe")));
        const Run removed = run({QStringLiteral("C:\\Program Files\\ZAV_KEZ\\Uninstall.exe"), QStringLiteral("/S")}, wine);
        QVERIFY2(waitForWine(), "Wine's processes were still running after two minutes");
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        // Only the module the user put there is left.
        QCOMPARE(filesUnder(installFolder()), QStringList{QStringLiteral("Vorm.exe")});
        QVERIFY2(shortcut().isEmpty(), qPrintable(link));
        const Run key = run({QStringLiteral("reg"), QStringLiteral("query"),
                             QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZAV_KEZ")},
                            wine);
        QVERIFY2(key.exitCode != 0, qPrintable(key.output));
        // Neither the install nor the uninstall touched the Linux user's menus or icons.
        for (const char *folder : {"xdg-data", "xdg-config"}) {
            const QStringList left = filesUnder(work.filePath(QLatin1String(folder)));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstaller)
#include "test_windows_installer.moc"
