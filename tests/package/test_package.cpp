// The Debian package as a user gets it: made by CPack from this build, checked by lintian,
// unpacked into a folder of its own, and its program run from there (offscreen) through
// one whole sign-on against the test cluster and a local rate feed.
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// Packs the finished build into a .deb and judges it by running outside tools on it and then the
// program inside it. initTestCase packs and unpacks once; the tests after it read the package path
// and the unpacked folder it leaves behind. Tools and program alike go through run(), which
// returns the exit code with the merged output, and that output also serves as the failure
// message. The last test starts the unpacked program with a preloaded driver and checks its exit
// status, its output, the company database and the dynamic loader's trace.
struct Run {
    int exitCode = -1;
    QString output;
};

// Arguments go to the program as a list without a shell, so paths need no quoting. An empty
// directory keeps the test's own working directory, and the default limit is two minutes.
Run run(const QString &program, const QStringList &arguments, const QString &directory = {},
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait collects the killed process, so that its exit status is known below and
        // whatever it had already written can still be read.
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("%1 did not finish: ").arg(program);
    }
    // A crash or a kill becomes -1, so it cannot pass for an exit code of 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Appended, so after a timeout the partial output follows the note about it.
    result.output += QString::fromLocal8Bit(process.readAll());
    return result;
}

// A missing tool ends the whole run through qFatal instead of skipping a check, so an incomplete
// machine cannot look like a pass.
QString tool(const char *name)
{
    const QString found = QStandardPaths::findExecutable(QLatin1String(name));
    if (found.isEmpty())
        qFatal("%s is needed by this test (scripts/install-deps.sh installs it)", name);
    return found;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    // The package file and, below it, the folder it is unpacked into. Both are set by
    // initTestCase, lie inside the temporary folder and go with it.
    QString deb;
    QString root;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        // The output folder lies inside the temporary one, so packages left in the build tree by
        // earlier runs cannot enter the count below.
        const Run packed = run(tool("cpack"), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                               QStringLiteral(ZAV_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                                               work.filePath(QStringLiteral("out"))});
        QVERIFY2(packed.exitCode == 0, qPrintable(packed.output));
        const QStringList debs = QDir(work.filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")});
        // Exactly one: a build split into several packages fails here, and first() below has
        // something to return.
        QCOMPARE(debs.size(), 1);
        deb = work.filePath(QStringLiteral("out/") + debs.first());
        root = work.filePath(QStringLiteral("root"));
        // Option -x only extracts the files. Nothing is installed, no maintainer script runs and
        // root rights are not needed.
        const Run unpacked = run(tool("dpkg-deb"), {QStringLiteral("-x"), deb, root});
        QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.output));
    }

    void smallAndNamedAsDebianWants()
    {
        // The limit is 1048576 bytes, and a package of exactly that size already fails.
        QVERIFY2(QFileInfo(deb).size() < 1024 * 1024, qPrintable(QString::number(QFileInfo(deb).size())));
        // The underscore must follow the version at once: zav-kez_1.0.0_amd64.deb passes,
        // zav-kez_1.0.0-1_amd64.deb does not.
        QVERIFY2(QFileInfo(deb).fileName().startsWith(u"zav-kez_1.0.0_"), qPrintable(deb));
    }

    void lintianFindsNoError()
    {
        // lintian leaves a cache file (mldbm-elf-*) in its temporary folder: give it one
        // inside the test's own, which goes when the test ends.
        const QString lintianTemp = work.filePath(QStringLiteral("lintian-tmp"));
        // The folder must exist before lintian starts, since TMPDIR only names it.
        QVERIFY(QDir().mkpath(lintianTemp));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), lintianTemp);
        const Run lint = run(tool("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), deb}, {}, environment);
        QVERIFY2(lint.exitCode == 0, qPrintable(lint.output));
        // Looks for error lines in the text as well as in the exit status. The multiline option
        // lets ^ match at the start of each line; without it only the very first line could match.
        QVERIFY2(!lint.output.contains(QRegularExpression(QStringLiteral("^E: "), QRegularExpression::MultilineOption)),
                 qPrintable(lint.output));
    }

    void dependsNamesTheLibrariesLoadedAtFirstUse()
    {
        const Run depends = run(tool("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
        QCOMPARE(depends.exitCode, 0);
        // Package names without their version conditions: "libpq5 (>= 14)" is kept as "libpq5". An
        // entry offering alternatives would keep only its first name.
        QStringList names;
        for (const QString &entry : depends.output.trimmed().split(u','))
            names << entry.trimmed().section(u' ', 0, 0);
        // Opened at first use, invisible to dpkg-shlibdeps.
        for (const char *name : {"libpq5", "libcurl4", "libxml2"})
            QVERIFY2(names.contains(QLatin1String(name)), qPrintable(depends.output));
        // With the versions whose functions the program calls (pipeline mode, protocol lists).
        for (const char *entry : {"libpq5 (>= 14)", "libcurl4 (>= 7.85.0)"})
            QVERIFY2(depends.output.contains(QLatin1String(entry)), qPrintable(depends.output));
        // Found by dpkg-shlibdeps from what the program links.
        for (const char *name : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6"})
            QVERIFY2(names.contains(QLatin1String(name)), qPrintable(depends.output));
        // Compared as a whole, so a second recommended package would fail too. The trim removes
        // the newline dpkg-deb prints after the value.
        const Run recommends = run(tool("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Recommends")});
        QCOMPARE(recommends.output.trimmed(), QStringLiteral("fonts-wine"));
    }

    // The list is exact in both directions: a file added to the package fails this test just as a
    // missing one does, so a change to the installed files has to be made here as well.
    void holdsTheProgramAndWhatADesktopNeeds()
    {
        QStringList files;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(root.size());
        // The directory iterator promises no order, so both lists are sorted before they are
        // compared. The paths keep their leading slash because root has none at its end.
        files.sort();
        QStringList expected{"/usr/bin/ZAV_KEZ",
                             "/usr/share/applications/zav_kez.desktop",
                             "/usr/share/doc/zav-kez/administration.md.gz",
                             "/usr/share/doc/zav-kez/changelog.gz",
                             "/usr/share/doc/zav-kez/copyright",
                             "/usr/share/man/man1/ZAV_KEZ.1.gz",
                             "/usr/share/metainfo/ro.zav.zav_kez.metainfo.xml"};
        // One arg() call fills both places of %1, so "16" gives the folder 16x16.
        for (const char *size : {"16", "24", "32", "48", "256"})
            expected << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/zav_kez.png").arg(QLatin1String(size));
        expected.sort();
        QCOMPARE(files, expected);

        // Unlike the tools found through tool(), this one is optional, and without it the check is
        // left out. With --no-net the addresses in the metadata are not fetched.
        const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        if (!appstream.isEmpty()) {
            const Run valid = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                              root + QStringLiteral("/usr/share/metainfo/ro.zav.zav_kez.metainfo.xml")});
            QVERIFY2(valid.exitCode == 0, qPrintable(valid.output));
        }
        // Option -l reads the given file itself, so a page installed on the machine cannot be
        // shown in its place.
        const Run manual = run(tool("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"),
                                             root + QStringLiteral("/usr/share/man/man1/ZAV_KEZ.1.gz")});
        QVERIFY2(manual.exitCode == 0 && manual.output.contains(u"ZAV_KEZ"), qPrintable(manual.output));
    }

    // The operator, user and passwords set up here must agree with the ZAV_DRIVER_ variables
    // further down, because the driver types exactly those into the windows.
    void unpackedProgramSignsOn()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p1"), {QStringLiteral("Vorm")});
        HttpsFeedServer feed;
        feed.setBody(HttpsFeedServer::sampleDocument());

        const QString ini = work.filePath(QStringLiteral("ZAV_KEZ.ini"));
        QFile settings(ini);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // The preset server uses the reserved .invalid domain, which does not resolve; the driver
        // replaces it with the cluster's host. In libpq's terms verify-full demands a certificate
        // from the given authority that also matches the host name, and channel binding ties the
        // password exchange to that TLS session.
        settings.write(QStringLiteral("[servers]\npreset1=db.invalid\n[feed]\nhost=%1\nca_file=%2\n"
                                      "[database]\nsslmode=verify-full\nsslrootcert=%3\nchannel_binding=require\n")
                           .arg(feed.hostPort(), feed.caFile(), PgCluster::instance().caFile())
                           .toUtf8());
        // Closing flushes the buffered text, so the program finds the whole file.
        settings.close();

        // Only a prefix: the loader adds a dot and the process number, giving names like ld.1234,
        // which the pattern further down picks up.
        const QString trace = work.filePath(QStringLiteral("ld"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // Keeps a proxy configured on the machine from being used for the local feed.
        environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        // Qt's runtime folder, where the session has none (as root it would make one in TMPDIR).
        if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
            const QString runtime = work.filePath(QStringLiteral("runtime"));
            QVERIFY(QDir().mkpath(runtime));
            // Owner-only access is what Qt expects of a runtime folder; it complains about wider
            // permissions.
            QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), ini);
        environment.insert(QStringLiteral("PGPASSFILE"), ZavDatabases::passwordFile());
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZAV_SIGNON_DRIVER));
        // Makes the loader log the files it loads, including those opened while the program runs.
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), trace);
        // This variable also switches the driver on. ZAV_DRIVER_MODULE is not set here, so with
        // none inherited the driver ends the program once "Aplicatii" is shown.
        environment.insert(QStringLiteral("ZAV_DRIVER_SERVER"), PgCluster::instance().host());
        environment.insert(QStringLiteral("ZAV_DRIVER_PORT"), QString::number(PgCluster::instance().port()));
        environment.insert(QStringLiteral("ZAV_DRIVER_USER"), QStringLiteral("o"));
        environment.insert(QStringLiteral("ZAV_DRIVER_PASSWORD"), ZavDatabases::serverUserPassword());
        environment.insert(QStringLiteral("ZAV_DRIVER_OPERATOR"), QStringLiteral("ana"));
        environment.insert(QStringLiteral("ZAV_DRIVER_OPERATOR_PASSWORD"), QStringLiteral("p1"));

        // The two-minute default is longer than the driver's own 60 seconds, so a stuck sign-on
        // normally ends with status 5 and the name of the page instead of being killed.
        const Run program = run(root + QStringLiteral("/usr/bin/ZAV_KEZ"), {}, work.path(), environment);
        QVERIFY2(program.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2").arg(program.exitCode).arg(program.output)));
        // An exit code of 0 alone would not show that the driver was loaded; this line of its
        // output does.
        QVERIFY2(program.output.contains(u"sign-on driver: signed on"), qPrintable(program.output));

        // The rate document went through libcurl and libxml2 into the company database.
        QCOMPARE(feed.requests(), 1);
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"), QStringLiteral("select count(*) from curs_bnr_primit")),
                 QStringLiteral("1"));

        // The libraries opened at first use were asked for by their run-time names, which
        // the packages in Depends provide; a bare "libpq.so" exists only with -dev packages.
        QStringList opened;
        // Matches lines such as "file=libpq.so.5 [0];  dynamically loaded by ..." and captures
        // libpq.so.5. Libraries the program is linked to are logged as "needed by" and do not
        // match. The two spaces belong to the loader's format.
        const QRegularExpression dynamicLoad(QStringLiteral("file=([^ \\[]+) \\[0\\];  dynamically loaded by"));
        for (const QFileInfo &file : QDir(work.path()).entryInfoList({QStringLiteral("ld.*")}, QDir::Files)) {
            QFile log(file.filePath());
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString text = QString::fromLocal8Bit(log.readAll());
            for (auto match = dynamicLoad.globalMatch(text); match.hasNext();)
                opened << match.next().captured(1);
        }
        for (const char *library : {"libpq.so.5", "libcurl.so.4", "libxml2.so.2"})
            QVERIFY2(opened.contains(QLatin1String(library)), qPrintable(opened.join(u' ')));
        // Names with a slash, such as plugins opened by full path, may end in .so. For bare names
        // "libpq.so.5" passes and "libpq.so" fails.
        for (const QString &name : opened)
            QVERIFY2(name.contains(u'/') || !name.endsWith(u".so"), qPrintable(name));
    }
};

// This process needs no GUI application of its own, since the windows belong to the program it
// starts.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
