// The administrator's command line of the Windows build: the built ZAV_KEZ.exe started as a
// process of its own (as from a command prompt whose output is redirected), against the
// cluster and the HTTPS feed the Linux side runs for the test run. --version, --help and a
// command line the program cannot take; --check with the settings and password files
// named by ZAV_KEZ_CONFIG and PGPASSFILE as Windows paths, and in the places Windows keeps
// them (the user's roaming application-data folder); a few faults; and the diagnostic log
// on standard error, without any secret of the run. The report is read by meaning.
#include "KnownFolder.h"
#include "tests/support/ZavDatabases.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <algorithm>
#include <string>

#include <windows.h>

#ifndef ZAV_EXECUTABLE
#error "ZAV_EXECUTABLE must name the built program"
#endif
#ifndef ZAV_PROJECT_VERSION
#error "ZAV_PROJECT_VERSION must hold the project's version"
#endif

using testsupport::PgCluster;
using testsupport::roamingAppData;
using testsupport::ZavDatabases;

namespace {

struct Run {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

struct Expected {
    QString status; // "ok", "warning", "error"
    QString topic;
    QString phrase;
};


// Whether one line of the report has the status word, the topic and the phrase.
bool hasLine(const QString &report, const Expected &expected)
{
    for (const QString &line : report.split(u'\n')) {
        const QString trimmed = QString(line).remove(u'\r');
        if (trimmed.section(u' ', 0, 0) == expected.status
            && trimmed.mid(8).startsWith(expected.topic + QStringLiteral(": "))
            && trimmed.contains(expected.phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

class TestAdminOptions : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QString feedHost_;
    QString feedCaFile_; // as Windows writes it: Z:\...

    QString iniPath() const { return QDir::toNativeSeparators(home_.filePath(QStringLiteral("zav_kez.ini"))); }
    QString passwordPath() const { return QDir::toNativeSeparators(home_.filePath(QStringLiteral("pgpass.conf"))); }
    QString port() const { return QString::number(PgCluster::instance().port()); }
    QString server() const { return QStringLiteral("127.0.0.1:") + port(); }
    QString clusterCaFile() const { return QDir::toNativeSeparators(PgCluster::instance().caFile()); }

    // Paths written with backslashes, as an administrator on Windows writes them.
    QString goodIni(const QString &database = {}) const
    {
        return QStringLiteral("[servers]\r\npreset1=127.0.0.1\r\n\r\n"
                              "[feed]\r\nhost=%1\r\nca_file=%2\r\n\r\n"
                              "[database]\r\nsslmode=verify-full\r\nsslrootcert=%3\r\nchannel_binding=require\r\n%4")
            .arg(feedHost_, feedCaFile_, clusterCaFile(), database);
    }
    QString goodPasswordFile() const
    {
        return QStringLiteral("# the Service account\r\n*:%1:zav_kez:zav:%2\r\n*:%1:*:zav:%2\r\n")
            .arg(port(), ZavDatabases::serviceAccountPassword());
    }

    // This Windows session's environment without what would change the run: no libpq, proxy
    // or Qt variable (so neither the platform nor QT_FORCE_STDERR_LOGGING of the test run).
    static QProcessEnvironment cleanEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : environment.keys()) {
            const QString upper = name.toUpper();
            if (upper.startsWith(QLatin1String("PG")) || upper.startsWith(QLatin1String("QT_"))
                || upper.endsWith(QLatin1String("_PROXY")) || upper.startsWith(QLatin1String("ZAV_")))
                environment.remove(name);
        }
        return environment;
    }
    QProcessEnvironment namedFiles() const
    {
        QProcessEnvironment environment = cleanEnvironment();
        environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), iniPath());
        environment.insert(QStringLiteral("PGPASSFILE"), passwordPath());
        return environment;
    }

    Run run(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(home_.path());
        process.start(QStringLiteral(ZAV_EXECUTABLE), arguments);
        Run result;
        // A window would keep the program running: finishing at all says there was none.
        if (!process.waitForStarted(30000) || !process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("(did not finish)");
            return result;
        }
        result.finished = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static void writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
            qFatal("cannot write %s", qPrintable(path));
    }

    void verifyNoSecret(const Run &result) const
    {
        for (const QString &secret : {ZavDatabases::serviceAccountPassword(), ZavDatabases::serverUserPassword(),
                                      PgCluster::instance().superPassword()}) {
            QVERIFY2(!result.out.contains(secret) && !result.err.contains(secret), "a password was printed");
        }
    }

    void verifyLines(const Run &result, const QList<Expected> &expected) const
    {
        for (const Expected &line : expected)
            QVERIFY2(hasLine(result.out, line),
                     qPrintable(line.status + u' ' + line.topic + u' ' + line.phrase + u'\n' + result.out + result.err));
    }

    // What every good run reports about the server, the password file's lines, the company
    // list and the feed.
    QList<Expected> goodServerAndFeed() const
    {
        return {
            {"ok", "security", "sslmode verify-full (from the settings file)"},
            {"ok", "security", "channel_binding require (from the settings file)"},
            {"ok", "server", server() + " (given on the command line)"},
            {"ok", "server", "connected as zav to zav_kez"},
            {"ok", "server", "TLS in use: TLSv1."},
            {"ok", "server", "certificate matches the name 127.0.0.1"},
            {"ok", "server", "subject CN=127.0.0.1"},
            {"ok", "server", "SCRAM with channel binding offered"},
            {"ok", "server", "PostgreSQL 15."},
            {"ok", "password file", "line 2 holds the password of zav for zav_kez"},
            {"ok", "password file", "line 3 holds the password of zav for the company databases"},
            {"ok", "management database", "company list for o holds 2: Alfa SA (firma_a), Beta SRL (firma_b)"},
            {"ok", "feed", "address https://" + feedHost_},
            {"ok", "feed", "no proxy"},
            {"ok", "feed", "certificate and its name verified"},
            {"ok", "feed", "dated 2026-12-15"},
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        feedHost_ = qEnvironmentVariable("ZAV_TEST_FEED_HOST");
        feedCaFile_ = QDir::toNativeSeparators(qEnvironmentVariable("ZAV_TEST_FEED_CA_FILE"));
        if (feedHost_.isEmpty() || feedCaFile_.isEmpty())
            QFAIL("ZAV_TEST_FEED_HOST and ZAV_TEST_FEED_CA_FILE must name the run's feed");
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    }

    void init()
    {
        writeFile(iniPath(), goodIni());
        writeFile(passwordPath(), goodPasswordFile());
    }

    // The options besides --check: the text arrives on the redirected handles of a program
    // built for the window subsystem, and a command line it cannot take exits 2 with the
    // usage on standard error, without a window.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"ZAV_KEZ " ZAV_PROJECT_VERSION} << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringList{"Usage:", "--check", "--user <NAME>", "--version", "--help", "[server[:port]]"}
                                << "";
        QTest::newRow("unknown option") << QStringList{"--chek"} << 2 << QStringList{} << "Unknown option '--chek'";
        QTest::newRow("--user without --check") << QStringList{"--user", "o"} << 2 << QStringList{}
                                                << "--user is an option of --check";
        // Read back as UTF-8: the letters of the echoed option arrive as UTF-8 bytes.
        QTest::newRow("unknown option with Romanian letters")
            << QStringList{QStringLiteral("--verificare-ăâîșț")} << 2 << QStringList{}
            << QStringLiteral("Unknown option '--verificare-ăâîșț'");
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        const Run result = run(arguments, namedFiles());
        QVERIFY2(result.finished && result.exitCode == exitCode,
                 qPrintable(QString::number(result.exitCode) + u'\n' + result.out + result.err));
        if (exitCode == 0) {
            for (const QString &text : std::as_const(out))
                QVERIFY2(result.out.contains(text), qPrintable(text + u'\n' + result.out));
            QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
            if (arguments.first() == QLatin1String("--version"))
                QCOMPARE(result.out.trimmed(), out.first());
        } else {
            QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
            QVERIFY2(result.err.contains(err) && result.err.contains(QStringLiteral("Usage:")), qPrintable(result.err));
        }
    }

    // The settings and password files named by their variables, with Windows paths in the
    // settings as read: every line ok, exit 0.
    void checkWithNamedFiles()
    {
        const Run result = run({QStringLiteral("--check"), server(), QStringLiteral("--user"), QStringLiteral("o")},
                               namedFiles());
        qInfo().noquote() << "the report:\n" + QString(result.out).remove(u'\r');
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(!result.out.contains(QStringLiteral("warning ")) && !result.out.contains(QStringLiteral("error ")),
                 qPrintable(result.out));
        QList<Expected> expected{
            {"ok", "settings", iniPath() + " (named by ZAV_KEZ_CONFIG)"},
            {"ok", "settings", "[database] sslmode = \"verify-full\""},
            {"ok", "settings", "[database] sslrootcert = \"" + clusterCaFile() + "\""},
            {"ok", "settings", "[feed] ca_file = \"" + feedCaFile_ + "\""},
            {"ok", "password file", passwordPath() + " (named by PGPASSFILE) can be read"},
        };
        expected << goodServerAndFeed();
        verifyLines(result, expected);
        verifyNoSecret(result);
        // Without QT_LOGGING_RULES the log says nothing.
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    }

    // Neither variable set: the settings are the user's own file and the password file
    // libpq's default, and with no sslrootcert libpq reads its own root.crt, all in the user's
    // roaming application-data folder as the shell names it. libpq asks the shell, never the
    // APPDATA variable, so neither does the report: whatever APPDATA says, it names and reads
    // the files libpq uses. Files already there are someone's own: the case then leaves them
    // alone and is skipped.
    void checkWithTheWindowsPlaces_data()
    {
        QTest::addColumn<QString>("appData"); // APPDATA for the program: "as set", "other" or "unset"
        QTest::newRow("APPDATA as Windows sets it") << QStringLiteral("as set");
        QTest::newRow("APPDATA naming another folder") << QStringLiteral("other");
        QTest::newRow("APPDATA unset") << QStringLiteral("unset");
    }
    void checkWithTheWindowsPlaces()
    {
        QFETCH(QString, appData);
        const QString folder = roamingAppData();
        QVERIFY(!folder.isEmpty());
        const QString ini = folder + QStringLiteral("/ZAV_KEZ/ZAV_KEZ.ini");
        const QString passwords = folder + QStringLiteral("/postgresql/pgpass.conf");
        const QString rootCert = folder + QStringLiteral("/postgresql/root.crt");
        if (QFile::exists(ini) || QFile::exists(passwords) || QFile::exists(rootCert))
            QSKIP("a settings, password or root certificate file is already in this user's application-data folder");
        // Whatever happens below, the files and the folders this case made go again.
        QStringList madeFolders;
        for (const QString &name : {QStringLiteral("ZAV_KEZ"), QStringLiteral("postgresql")}) {
            if (!QFileInfo::exists(folder + u'/' + name))
                madeFolders << folder + u'/' + name;
        }
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(ini);
            QFile::remove(passwords);
            QFile::remove(rootCert);
            for (const QString &made : madeFolders)
                QDir().rmdir(made);
        });
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/ZAV_KEZ")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/postgresql")));
        // The cluster's authority only as libpq's own root.crt.
        writeFile(ini, QString(goodIni()).remove(QStringLiteral("sslrootcert=") + clusterCaFile() + QStringLiteral("\r\n")));
        writeFile(passwords, goodPasswordFile());
        QVERIFY(QFile::copy(PgCluster::instance().caFile(), rootCert));

        QProcessEnvironment environment = cleanEnvironment();
        if (appData == QLatin1String("other")) {
            // An existing folder without any of the files.
            const QString other = home_.filePath(QStringLiteral("another-application-data"));
            QVERIFY(QDir().mkpath(other + QStringLiteral("/postgresql")));
            environment.insert(QStringLiteral("APPDATA"), QDir::toNativeSeparators(other));
        } else if (appData == QLatin1String("unset")) {
            environment.remove(QStringLiteral("APPDATA"));
        }
        const Run result = run({QStringLiteral("--check"), server(), QStringLiteral("--user"), QStringLiteral("o")},
                               environment);
        qInfo().noquote() << "the report:\n" + QString(result.out).remove(u'\r');
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        const QString nativeRootCert = QDir::toNativeSeparators(rootCert);
        QList<Expected> expected{
            {"ok", "settings", "(the user's own file)"},
            {"ok", "password file", "(libpq's default place) can be read"},
            {"ok", "security", "sslrootcert not set: libpq reads " + nativeRootCert + ", which OpenSSL loads as libpq does"},
            {"ok", "server", "signed by the authority in " + nativeRootCert},
        };
        expected << goodServerAndFeed();
        verifyLines(result, expected);
        // Each named where it is, as Windows writes a path.
        for (const QString &path : {ini, passwords}) {
            const QString native = QDir::toNativeSeparators(path);
            QVERIFY2(result.out.contains(native, Qt::CaseInsensitive), qPrintable(native + u'\n' + result.out));
        }
        verifyNoSecret(result);
    }

    // One thing wrong at a time, against the real cluster and feed: its line, exit 1.
    void faults_data()
    {
        QTest::addColumn<QString>("iniText");
        QTest::addColumn<QString>("passwordText");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("phrase");
        const QString good = goodPasswordFile();
        QTest::newRow("password file without the Service account's line")
            << goodIni()
            << QStringLiteral("*:%1:firma_a:zav:%2\r\n").arg(port(), ZavDatabases::serviceAccountPassword()) << "error"
            << "password file" << "no line for user zav and database zav_kez on " + server();
        QTest::newRow("unknown key") << goodIni(QStringLiteral("sslmod=verify-full\r\n")) << good << "warning"
                                     << "settings" << "[database] sslmod is not a key the program knows";
        QTest::newRow("feed refuses") << QString(goodIni()).replace(feedHost_, QStringLiteral("localhost:1")) << good
                                      << "warning" << "feed" << "the feed could not be fetched";
        QTest::newRow("server certificate of another authority")
            << QString(goodIni()).replace(clusterCaFile(), feedCaFile_) << good << "error" << "server"
            << "certificate is not signed by the authority in " + feedCaFile_;
    }
    void faults()
    {
        QFETCH(QString, iniText);
        QFETCH(QString, passwordText);
        QFETCH(QString, status);
        QFETCH(QString, topic);
        QFETCH(QString, phrase);
        writeFile(iniPath(), iniText);
        writeFile(passwordPath(), passwordText);
        const Run result = run({QStringLiteral("--check"), server(), QStringLiteral("--user"), QStringLiteral("o")},
                               namedFiles());
        qInfo().noquote() << "the report:\n" + QString(result.out).remove(u'\r');
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.out + result.err));
        verifyLines(result, {{status, topic, phrase}});
        verifyNoSecret(result);
    }

    // With every category on, the log reaches standard error (not the debugger's output)
    // with the connection's target and the statements' names, and holds no secret. The
    // settings file, in a folder with Romanian letters, names a second server with them too:
    // the report and the log show it in UTF-8 alike, so one file holding both streams has
    // one encoding.
    void diagnosticLogOnStandardError()
    {
        const QString folder = home_.filePath(QStringLiteral("Situații contabile ăâîșț"));
        QVERIFY(QDir().mkpath(folder));
        const QString ini = QDir::toNativeSeparators(folder + QStringLiteral("/zav_kez.ini"));
        const QString preset2 = QStringLiteral("srv-contabilitate-ăâîșț");
        writeFile(ini, QString(goodIni()).replace(QStringLiteral("preset1=127.0.0.1\r\n"),
                                                  QStringLiteral("preset1=127.0.0.1\r\npreset2=") + preset2
                                                      + QStringLiteral("\r\n")));
        QProcessEnvironment environment = namedFiles();
        environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), ini);
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zav.*=true"));
        const Run result = run({QStringLiteral("--check"), server(), QStringLiteral("--user"), QStringLiteral("o")},
                               environment);
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
        const auto logged = [&](const QString &category, const QStringList &words) {
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
                return line.startsWith(category + QStringLiteral(": "))
                       && std::all_of(words.cbegin(), words.cend(),
                                      [&](const QString &word) { return line.contains(word, Qt::CaseInsensitive); });
            });
        };
        verifyLines(result, {{"ok", "settings", "using " + ini + " (named by ZAV_KEZ_CONFIG)"},
                             {"ok", "settings", "[servers] preset2 = \"" + preset2 + "\""}});
        const QList<std::pair<QString, QStringList>> expected{
            {"zav.settings", {"servers/preset2 = " + preset2}},
            {"zav.settings", {"database/sslmode = verify-full"}},
            {"zav.db", {"con_KEZ: connecting to server 127.0.0.1, port " + port(), "database zav_kez", "user zav",
                        "sslmode verify-full", "channel_binding require"}},
            {"zav.db", {"con_KEZ: connected to server 127.0.0.1", "TLS in use"}},
            {"zav.db", {"dsSchemaName: open took", "ms"}},
            {"zav.rates", {"fetching https://" + feedHost_}},
        };
        for (const auto &[category, words] : expected)
            QVERIFY2(logged(category, words), qPrintable(category + u' ' + words.join(u'|') + u'\n' + result.err));
        // A statement is logged by its name, never by its text.
        QVERIFY2(!result.err.contains(QStringLiteral("select "), Qt::CaseInsensitive), qPrintable(result.err));
        verifyNoSecret(result);
    }

    // Without arguments the window opens, and the log asked for goes to standard error
    // redirected by whoever started it (as `ZAV_KEZ.exe 2> log.txt`), not to the debugger.
    void windowLogsToRedirectedStandardError()
    {
        QProcessEnvironment environment = namedFiles();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zav.settings=true"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The offscreen platform of this Qt reads the fonts of the folder it is given.
        environment.insert(QStringLiteral("QT_QPA_FONTDIR"), qEnvironmentVariable("QT_QPA_FONTDIR"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZAV_EXECUTABLE), QStringList{});
        QVERIFY(process.waitForStarted(30000));
        QByteArray err;
        const QByteArray wanted = "zav.settings: settings file " + iniPath().toUtf8() + " (named by ZAV_KEZ_CONFIG)";
        QDeadlineTimer deadline(120000);
        while (!err.contains(wanted) && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            err += process.readAllStandardError();
        }
        const bool stillRunning = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        err += process.readAllStandardError();
        QVERIFY2(err.contains(wanted), err.constData());
        // It was the window's path: the program kept running (the window open) until stopped.
        QVERIFY2(stillRunning, err.constData());
    }

    // Started from a command prompt without redirection, the program (of the window
    // subsystem) gets no standard handles: it attaches the prompt's console and writes there,
    // as UTF-16, so the console shows Romanian letters whatever its code page. This program
    // stands in for the prompt with a console of its own, read back after each run.
    void versionOnTheParentsConsole()
    {
        // Wine makes a console window only where it has a display: the ctest entry
        // test_admin_options_console runs this case alone, under a virtual one, and says so.
        if (qEnvironmentVariableIsEmpty("ZAV_TEST_CONSOLE_CASE"))
            QSKIP("run by the entry test_admin_options_console");
        constexpr DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE qtTest[3];
        HANDLE console[3];
        for (int i = 0; i < 3; ++i)
            qtTest[i] = GetStdHandle(which[i]);
        FreeConsole();
        const bool allocated = AllocConsole();
        for (int i = 0; i < 3; ++i) {
            console[i] = GetStdHandle(which[i]); // the console's own, made by AllocConsole
            SetStdHandle(which[i], qtTest[i]);   // QtTest's output stays where it went
        }
        const auto freeConsole = qScopeGuard([&] {
            // Wine's FreeConsole closes the standard handles it finds: let it find the console's
            // own, and put QtTest's back afterwards.
            for (int i = 0; i < 3; ++i)
                SetStdHandle(which[i], console[i]);
            FreeConsole();
            for (int i = 0; i < 3; ++i)
                SetStdHandle(which[i], qtTest[i]);
        });
        QVERIFY2(allocated && GetConsoleWindow() != nullptr, "no console window could be made (no display?)");
        const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(screen != INVALID_HANDLE_VALUE);
        const auto closeScreen = qScopeGuard([&] { CloseHandle(screen); });

        // The program with no handle, as from the prompt; its exit status (NotFinished when it
        // could not start or did not end within a minute).
        constexpr DWORD NotFinished = 0xFFFFFFFF;
        const auto runHere = [](const QString &argument) -> DWORD {
            std::wstring commandLine =
                QStringLiteral("\"%1\" %2").arg(QDir::toNativeSeparators(ZAV_EXECUTABLE), argument).toStdWString();
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES; // and no handle: the prompt's case
            PROCESS_INFORMATION process{};
            if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process))
                return NotFinished;
            const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
            if (waited != WAIT_OBJECT_0)
                TerminateProcess(process.hProcess, 1);
            DWORD exitCode = 1;
            GetExitCodeProcess(process.hProcess, &exitCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return waited == WAIT_OBJECT_0 ? exitCode : NotFinished;
        };
        // What the console shows, then a blank screen for the next run.
        const auto takeScreen = [&]() -> QString {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            if (!GetConsoleScreenBufferInfo(screen, &info))
                return QStringLiteral("(the screen cannot be read: %1)").arg(GetLastError());
            const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
            std::wstring text(cells, L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, text.data(), cells, COORD{0, 0}, &read);
            DWORD blanked = 0;
            FillConsoleOutputCharacterW(screen, L' ', cells, COORD{0, 0}, &blanked);
            SetConsoleCursorPosition(screen, COORD{0, 0});
            return QString::fromStdWString(text.substr(0, read)).simplified();
        };
        // Room for the whole usage, so that nothing of it scrolls away.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        QVERIFY(GetConsoleScreenBufferInfo(screen, &info));
        QVERIFY2(SetConsoleScreenBufferSize(screen, COORD{std::max<SHORT>(info.dwSize.X, 80), 500}),
                 qPrintable(QString::number(GetLastError())));

        QCOMPARE(runHere(QStringLiteral("--version")), DWORD(0));
        const QString version = takeScreen();
        QVERIFY2(version.contains(QStringLiteral("ZAV_KEZ " ZAV_PROJECT_VERSION)), qPrintable(version));
        // Standard error: the unknown option echoed with its letters, and the usage.
        QCOMPARE(runHere(QStringLiteral("--verificare-ăâîșț")), DWORD(2));
        const QString usage = takeScreen();
        QVERIFY2(usage.contains(QStringLiteral("Unknown option '--verificare-ăâîșț'")) && usage.contains(QStringLiteral("Usage:")),
                 qPrintable(usage));
    }
};

QTEST_GUILESS_MAIN(TestAdminOptions)
#include "test_admin_options.moc"
