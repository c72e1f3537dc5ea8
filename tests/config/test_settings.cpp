/*
 * Checks how settings are located, parsed, overlaid with the machine policy and refused when a
 * value cannot be taken. Tests write a small INI file into a temporary folder, read it through
 * readSettingsFile or DeploymentSettings, and compare the entries, the resulting fields or the
 * error text. Policy tests add a second store and combine the two through originOf and fromReport.
 * The tests share the process environment and the user and system file places, which initTestCase
 * moves into the temporary folder outside Windows and cleanup clears after each test. The
 * redirection has to come before the first lookup, because QSettings keeps the folder it finds
 * then.
 */
#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <shlobj.h>
#endif

using config::DeploymentSettings;
using config::SettingsFileReport;
using Place = config::SettingsFileReport::Place;

namespace {

// Runs the read and returns the text of the SettingsError it throws. An empty result means that
// none was thrown; an exception of another type is not caught here and passes on to the test.
QString settingsErrorOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const config::SettingsError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}


} // namespace

// Owns the temporary folder for the whole run; QTemporaryDir deletes it with its contents when the
// test object goes.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Writes the bytes to a new file and returns its path. The running number keeps one test's
    // file apart from another's, and the file is opened without text translation, so the CRLF and
    // byte-order-mark rows reach the reader unchanged. The QFile closes on return, so the text is
    // on disk before the caller reads it.
    QString writeIni(const QByteArray &text)
    {
        static int counter = 0;
        const QString path = dir.filePath(QStringLiteral("settings%1.ini").arg(++counter));
        QFile file(path);
        // QVERIFY returns without a value, so it cannot be used in a function that returns a
        // QString; qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test INI");
        file.write(text);
        return path;
    }

    // A policy store holding these values, written through Qt's native settings.
    QString policyStore(const QList<QPair<QString, QVariant>> &values)
    {
        // Counted apart from writeIni's files. The number starts at 1 again in the next run, so on
        // Windows the same registry keys come up again.
        static int counter = 0;
#ifdef _WIN32
        const QString root = QStringLiteral("HKEY_CURRENT_USER\\Software\\ZAV_KEZ test policy %1").arg(++counter);
#else
        const QString root = dir.filePath(QStringLiteral("policy%1.ini").arg(++counter));
#endif
        QSettings store(root, QSettings::NativeFormat);
        // A registry key left by an interrupted run may still hold values; they are dropped before
        // the new ones go in.
        store.clear();
        for (const auto &[key, value] : values)
            store.setValue(key, value);
        // Puts the values into the store now, since the code under test opens the store by its
        // root through an object of its own.
        store.sync();
        return root;
    }

    // The user's settings file, in a folder of this run: QSettings fixes that folder the first
    // time it is asked, so it is set once, before any test.
    QString userFile() const { return dir.filePath(QStringLiteral("xdg/ZAV_KEZ/ZAV_KEZ.ini")); }
    // The system-wide one, moved into this run's folder the way Qt allows.
    QString systemFile() const { return dir.filePath(QStringLiteral("system/ZAV_KEZ/ZAV_KEZ.ini")); }

private Q_SLOTS:
    void initTestCase()
    {
        // A variable set in the shell that starts the tests would name a file ahead of the places
        // under test.
        qunsetenv(config::ConfigFileVariable);
#ifndef _WIN32
        // On Windows the real application-data folders are used (and left alone when a file
        // of ours is already there): see filesAreFoundInTheApplicationDataFolders.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg")).toLocal8Bit());
        // The tests open their files for writing directly, and QFile does not create missing
        // folders.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("xdg/ZAV_KEZ"))));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("system")));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("system/ZAV_KEZ"))));
#endif
    }

    // Qt Test calls this after each test function and each data row, also after a failed one. A
    // check that fails returns from its test at once, so a variable or file left behind there is
    // cleared here and does not reach the next row.
    void cleanup()
    {
        qunsetenv(config::ConfigFileVariable);
        // userFileThatCannotBeReadIsNotSkipped puts a folder in the place of the user's file,
        // which QFile::remove would not delete; the next line takes the ordinary file.
        QDir(userFile()).removeRecursively();
        QFile::remove(userFile());
        QFile::remove(systemFile());
    }

    // The constants are compared with literals written out here, so a change to a built-in value
    // has to be made in both places.
    void builtInValues()
    {
        QCOMPARE(config::DefaultPort, 5432);
        QCOMPARE(QLatin1String(config::DefaultPortText), QLatin1String("5432"));
        QCOMPARE(QLatin1String(config::DefaultUserName), QLatin1String("o"));
        QCOMPARE(QLatin1String(config::ManagementDatabase), QLatin1String("zav_kez"));
        QCOMPARE(QLatin1String(config::CompanyDatabaseBeforeSignOn), QLatin1String("zav1"));
        QCOMPARE(QLatin1String(config::ServiceAccount), QLatin1String("zav"));
        QCOMPARE(config::ConnectTimeoutSeconds, 15);
    }

    void readsEveryKey()
    {
        // The time-outs differ from the built-in ones (4 for 10, 12 for 30, 7 for 30, 20 for 60, 3
        // for 15) and from one another, so a key left unread or stored in the wrong field shows
        // up.
        const auto s = DeploymentSettings::loadFrom(writeIni(
            "[servers]\npreset1=db-central.local\npreset2=10.0.0.7\npreset3=db-backup.local\n"
            "[feed]\nhost=feed.example:8443\nca_file=/etc/ssl/proxy.pem\nconnect_timeout=4\ntransfer_timeout=12\n"
            "[database]\nsslmode=verify-full\nchannel_binding=require\nsslrootcert=/etc/ssl/firma-ca.pem\n"
            "rate_import_timeout=7\nreply_timeout=20\nconnect_timeout=3\ntarget_session_attrs=read-write\n"
            "gssencmode=prefer\n"));
        QCOMPARE(s.serverPresets, (QStringList{"db-central.local", "10.0.0.7", "db-backup.local"}));
        QCOMPARE(s.feedHost, QStringLiteral("feed.example:8443"));
        // The port is part of the host setting; the scheme and the path of the address are added
        // by feedAddress().
        QCOMPARE(s.feedAddress(), QStringLiteral("https://feed.example:8443/nbrfxrates.xml"));
        QCOMPARE(s.feedCaFile, QStringLiteral("/etc/ssl/proxy.pem"));
        QCOMPARE(s.feedConnectTimeoutSeconds, 4);
        QCOMPARE(s.feedTransferTimeoutSeconds, 12);
        QCOMPARE(s.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(s.channelBinding, QStringLiteral("require"));
        QCOMPARE(s.sslRootCert, QStringLiteral("/etc/ssl/firma-ca.pem"));
        QCOMPARE(s.gssEncMode, QStringLiteral("prefer"));
        QCOMPARE(s.rateImportTimeoutSeconds, 7);
        QCOMPARE(s.replyTimeoutSeconds, 20);
        QCOMPARE(s.connectTimeoutSeconds, 3);
        QCOMPARE(s.targetSessionAttrs, QStringLiteral("read-write"));
    }

    void missingKeysLeaveFewerPresetsAndDefaults()
    {
        const auto s = DeploymentSettings::loadFrom(writeIni("[servers]\npreset2=second\npreset3=third\n"));
        // Presets close up: without preset1, "second" takes index 0, so a position in the list is
        // not the number in the key's name.
        QCOMPARE(s.serverPresets, (QStringList{"second", "third"}));
        QVERIFY(s.feedHost.isEmpty());
        // Without a host the address is empty, not an https address with a gap where the host
        // belongs.
        QVERIFY(s.feedAddress().isEmpty());
        QVERIFY(s.sslMode.isEmpty());
        QVERIFY(s.channelBinding.isEmpty());
        QVERIFY(s.sslRootCert.isEmpty());
        QCOMPARE(s.rateImportTimeoutSeconds, 30);
        QCOMPARE(s.replyTimeoutSeconds, 60);
        QCOMPARE(s.connectTimeoutSeconds, 15);
        QCOMPARE(s.feedConnectTimeoutSeconds, 10);
        QCOMPARE(s.feedTransferTimeoutSeconds, 30);
        QCOMPARE(s.targetSessionAttrs, QStringLiteral("any")); // libpq's own default
    }

    void noFileAnywhereGivesEmptySettings()
    {
        if (QFileInfo::exists(QStringLiteral("/etc/xdg/ZAV_KEZ/ZAV_KEZ.ini")))
            QSKIP("this machine has a system-wide settings file");
        const SettingsFileReport report = config::readSettingsFile();
        // Finding no file is an answer, not an error: the report has place None and load() goes on
        // with the built-in values. A file that the variable names and that is missing is refused
        // instead, as fileThatCannotBeReadStopsTheStart shows.
        QCOMPARE(report.place, Place::None);
        QVERIFY(report.path.isEmpty());
        QVERIFY(report.entries.isEmpty());
        const auto s = DeploymentSettings::load();
        QVERIFY(s.serverPresets.isEmpty());
        QVERIFY(s.feedHost.isEmpty());
        QVERIFY(s.sslMode.isEmpty());
    }

    // Values arrive as an administrator types them in Notepad on Windows.
    void valuesArriveAsWritten_data()
    {
        // The key column uses the report's form, "section/key" in lower case, whatever the case in
        // the INI text. Backslashes are doubled for C++ alone; the file holds single ones, except
        // at the start of the UNC path, where it holds two.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backslash path") << QByteArray("[database]\nsslrootcert=C:\\certs\\ca.pem\n")
                                        << "database/sslrootcert" << "C:\\certs\\ca.pem";
        // A reader that knew escapes would turn \n into a line break, \t into a tab and \x41 into
        // the letter A, and the path would be lost.
        QTest::newRow("backslashes that look like escapes")
            << QByteArray("[feed]\nca_file=C:\\new\\tabel\\x41\\r.pem\n") << "feed/ca_file"
            << "C:\\new\\tabel\\x41\\r.pem";
        QTest::newRow("UNC path") << QByteArray("[database]\nsslrootcert=\\\\srv-fis\\cert$\\ca.pem\n")
                                  << "database/sslrootcert" << "\\\\srv-fis\\cert$\\ca.pem";
        QTest::newRow("comma and spaces inside")
            << QByteArray("[feed]\nca_file=C:\\Users\\Ana Pop\\certs, 2026\\proxy.pem\n") << "feed/ca_file"
            << "C:\\Users\\Ana Pop\\certs, 2026\\proxy.pem";
        QTest::newRow("blanks around key and value")
            << QByteArray("[database]\n  sslmode \t=  verify-full \t \n") << "database/sslmode" << "verify-full";
        // One pair of quotes around the whole value is taken off. The next row has quotes around a
        // part of the value, and those stay.
        QTest::newRow("quoted path as Windows copies it")
            << QByteArray("[database]\nsslrootcert=\"C:\\Program Files\\ZAV\\ca.pem\"\n") << "database/sslrootcert"
            << "C:\\Program Files\\ZAV\\ca.pem";
        QTest::newRow("quotes inside a value stay")
            << QByteArray("[feed]\nca_file=C:\\certs\\\"proxy\".pem\n") << "feed/ca_file" << "C:\\certs\\\"proxy\".pem";
        // The line is split at its first equals sign and a semicolon inside a value starts no
        // comment, so the value is C:\a;b=c.pem whole.
        QTest::newRow("semicolon and equals sign inside")
            << QByteArray("[feed]\nca_file=C:\\a;b=c.pem\n") << "feed/ca_file" << "C:\\a;b=c.pem";
        // The three bytes stand before the opening bracket; unless they are dropped, the first
        // line does not begin as a heading.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[servers]\npreset1=primul\n") << "servers/preset1"
                                         << "primul";
        // The carriage return must go with the line end, or the value would be "verify-full" with
        // an invisible character behind it.
        QTest::newRow("CRLF line ends")
            << QByteArray("[database]\r\nsslmode=verify-full\r\nchannel_binding=require\r\n") << "database/sslmode"
            << "verify-full";
        QTest::newRow("CRLF, last line") << QByteArray("[database]\r\nchannel_binding=require\r\n")
                                         << "database/channel_binding" << "require";
        QTest::newRow("UTF-8 Romanian letters")
            << QByteArray("\xEF\xBB\xBF[database]\r\nsslrootcert=C:\\Certificate\\Societatea "
                          "\xC8\x98tef\xC4\x83nescu \xC8\x9Ai\xC3\xAE\xC3\xA2\\ca.pem\r\n")
            << "database/sslrootcert" << QStringLiteral(u"C:\\Certificate\\Societatea Ștefănescu Țiîâ\\ca.pem");
        QTest::newRow("comments with ; and #")
            << QByteArray("; servers\n# [feed]\n  ; host=ignored\n[feed]\n#host=commented\nhost=www.bnr.ro\n")
            << "feed/host" << "www.bnr.ro";
        QTest::newRow("names in any case") << QByteArray("[Database]\nSSLMode=verify-full\n") << "database/sslmode"
                                           << "verify-full";
    }
    void valuesArriveAsWritten()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString path = writeIni(ini);
        const SettingsFileReport report = config::readSettingsFile(path);
        // Checks the entry as the reader reports it; the comparison at the end checks the field
        // that loadFrom fills from the same file. A value damaged on either way fails the row.
        QVERIFY2(report.entries.contains(qMakePair(key, expected)), qPrintable(key));
        QVERIFY(report.unknownKeys.isEmpty());
        const auto s = DeploymentSettings::loadFrom(path);
        // Leads from a key to the field it fills. A key missing here gives an empty string, so a
        // row for another key needs its entry added.
        const QHash<QString, QString> loaded{{"database/sslrootcert", s.sslRootCert},
                                             {"database/sslmode", s.sslMode},
                                             {"database/channel_binding", s.channelBinding},
                                             {"feed/ca_file", s.feedCaFile},
                                             {"feed/host", s.feedHost},
                                             {"servers/preset1", s.serverPresets.value(0)}};
        QCOMPARE(loaded.value(key), expected);
    }

    // A line or value the reader cannot take stops the start, naming the file and the key
    // (or the line).
    void unreadableValuesStopTheStart_data()
    {
        // The named column is what the message must contain: the key where the line could be split
        // into key and value, otherwise the line number, counted from 1 with the heading included.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("named");
        // The byte BA with no lead byte before it is not valid UTF-8, so the value is refused and
        // not read with a replacement character.
        QTest::newRow("saved as Windows-1250, not UTF-8")
            << QByteArray("[database]\r\nsslrootcert=C:\\Soc\xBAtefan\\ca.pem\r\n") << "database/sslrootcert";
        QTest::newRow("quote left open") << QByteArray("[database]\nsslrootcert=\"C:\\certs\\ca.pem\n")
                                         << "database/sslrootcert";
        QTest::newRow("control character") << QByteArray("[database]\nsslmode=verify\x0c-full\n") << "database/sslmode";
        // The second sslmode stands under a second [database] heading, so repeats must be noticed
        // across the whole file and not within one block. Taking the last one would quietly turn
        // verify-full into disable.
        QTest::newRow("key given twice")
            << QByteArray("[database]\nsslmode=verify-full\n[feed]\nhost=x\n[database]\nsslmode=disable\n")
            << "database/sslmode";
        QTest::newRow("line without =") << QByteArray("[database]\nsslmode verify-full\n") << "line 2";
        QTest::newRow("broken heading") << QByteArray("[database\nsslmode=verify-full\n") << "line 1";
        QTest::newRow("no key name") << QByteArray("[feed]\n=www.bnr.ro\n") << "line 2";
        // A name is printed back as a value is: a terminal's escape in it is refused the same.
        QTest::newRow("control character in a key name")
            << QByteArray("[database]\nz\x1b[2Kok\x1b[8m=1\n") << "line 2: the key name holds a control character";
        QTest::newRow("control character in a section name")
            << QByteArray("[data\x1b[8mbase]\nsslmode=verify-full\n") << "line 1: the section name holds a control character";
        // Blanks around a name are trimmed, as the row "blanks around key and value" shows, but a
        // tab inside it is refused.
        QTest::newRow("tab in a key name") << QByteArray("[database]\nssl\tmode=verify-full\n")
                                           << "line 2: the key name holds a control character";
    }
    void unreadableValuesStopTheStart()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, named);
        const QString path = writeIni(ini);
        // Twice: a second read of the same unchanged file must fail the same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The path is written by writeIni once and read twice, so both attempts meet the same
            // bytes.
            const QString message = settingsErrorOf([&] { DeploymentSettings::loadFrom(path); });
            QVERIFY2(message.startsWith(path + QStringLiteral(": ")), qPrintable(message));
            QVERIFY2(message.contains(named), qPrintable(message));
        }
    }

    // Within one run (the administrator's check reads the file too), a file mended or emptied
    // after a refused read is read again as it now stands.
    void fileMendedAfterARefusalIsReadAgain()
    {
        // A fixed name, unlike writeIni's numbered ones, because the point is to read one path
        // again with other contents.
        const QString path = dir.filePath(QStringLiteral("mended.ini"));
        // A failed QVERIFY in here leaves the lambda and not the test, but the failure is still
        // recorded. The file closes when the lambda ends, before the next read.
        const auto rewrite = [&](const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // The steps alternate: refused, read, refused, then empty. A reader that kept either the
        // old error or the old values for this path would fail at one of them.
        rewrite("[database]\nsslmode=verify-full\nsslmode=disable\n");
        QVERIFY(settingsErrorOf([&] { DeploymentSettings::loadFrom(path); }).contains(QLatin1String("given twice")));
        rewrite("[database]\nsslmode=verify-full\n");
        QCOMPARE(DeploymentSettings::loadFrom(path).sslMode, QStringLiteral("verify-full"));
        rewrite("[database]\nsslmode=verify-full\nsslmode=disable\n");
        QVERIFY(!settingsErrorOf([&] { DeploymentSettings::loadFrom(path); }).isEmpty());
        // An empty file is a valid one and gives the built-in values; the verify-full read earlier
        // must not come back.
        rewrite("");
        QVERIFY(DeploymentSettings::loadFrom(path).sslMode.isEmpty());
    }

    // A settings file that is there but cannot be read, or the named file missing, stops the
    // start with the file and the reason: built-in values would weaken the connections.
    void fileThatCannotBeReadStopsTheStart_data()
    {
        // The kind decides what is put at the path before the read, and nothing is created for
        // "missing"; the reason is the part of the message that tells the cases apart.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named file missing") << "missing" << "named by ZAV_KEZ_CONFIG does not exist";
        QTest::newRow("a folder by that name") << "folder" << "cannot be read";
        QTest::newRow("no read permission") << "no-permission" << "cannot be read: Permission denied";
    }
    void fileThatCannotBeReadStopsTheStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path = dir.filePath(QStringLiteral("problem-%1.ini").arg(kind));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("no-permission")) {
            // root reads a file whatever its mode; the folder row takes the same path then.
#ifdef _WIN32
            QSKIP("read permission is not a file mode on Windows");
#else
            if (geteuid() == 0)
                QSKIP("running as root, who may read any file");
#endif
            path = writeIni("[database]\nsslmode=verify-full\n");
            // Leaves the owner the right to write but not to read. The temporary folder can still
            // delete the file, since that depends on the folder's permissions.
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        // load() and readSettingsFile() take no path here and find the file through the variable.
        // Both run before the checks, so the variable is unset even when a check then fails.
        qputenv(config::ConfigFileVariable, path.toLocal8Bit());
        const QString message = settingsErrorOf([] { DeploymentSettings::load(); });
        const QString reportMessage = settingsErrorOf([] { config::readSettingsFile(); });
        qunsetenv(config::ConfigFileVariable);
        QVERIFY2(message.startsWith(path + QStringLiteral(": ")), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // Both ways in must refuse the file with the same words, so that an administrator's check
        // and the start agree.
        QCOMPARE(reportMessage, message);
    }

#ifndef _WIN32
    // The user's file is not passed over for the system-wide one when it cannot be read.
    void userFileThatCannotBeReadIsNotSkipped()
    {
        const QString path = userFile();
        // Creates a folder where the file belongs. Unlike a file mode, this stops root from
        // reading it too, so the test needs no skip.
        QVERIFY(QDir().mkpath(path));
        // Locating does not open the file, so it reports the user's place without an error; the
        // refusal comes from load().
        const SettingsFileReport found = config::locateSettingsFile();
        QCOMPARE(found.place, Place::User);
        QCOMPARE(found.path, path);
        const QString message = settingsErrorOf([] { DeploymentSettings::load(); });
        QVERIFY2(message.startsWith(path + QStringLiteral(": the settings file cannot be read")), qPrintable(message));
    }
#endif

    void reportListsEntriesAndUnknownKeys()
    {
        // Holds a misspelt key (sslmod) in a known section and a misspelt section (fed) with a key
        // name that is right elsewhere, so a key counts as known by section and name together.
        const QString path = writeIni("[servers]\npreset1=db-central\n[database]\nsslmod=require\n"
                                      "channel_binding=require\n[fed]\nhost=www.bnr.ro\norphan=1\n");
        qputenv(config::ConfigFileVariable, path.toLocal8Bit());
        const SettingsFileReport report = config::readSettingsFile();
        qunsetenv(config::ConfigFileVariable);
        QCOMPARE(report.path, path);
        QCOMPARE(report.place, Place::Environment);
        // Entries come sorted by their full name and not in the order of the file: the servers
        // section stands first in the text and last here.
        const QList<QPair<QString, QString>> expected{{"database/channel_binding", "require"},
                                                     {"database/sslmod", "require"},
                                                     {"fed/host", "www.bnr.ro"},
                                                     {"fed/orphan", "1"},
                                                     {"servers/preset1", "db-central"}};
        QCOMPARE(report.entries, expected);
        QCOMPARE(report.unknownKeys, (QStringList{"database/sslmod", "fed/host", "fed/orphan"}));
        // The misspelt key is not taken for the real one.
        const auto s = DeploymentSettings::fromReport(report);
        QVERIFY(s.sslMode.isEmpty());
        QVERIFY(s.feedHost.isEmpty());
        QCOMPARE(s.channelBinding, QStringLiteral("require"));
    }

    // Every known key is read by the program, and what the program reads is a known key.
    void everyKnownKeyTakesEffect()
    {
        // Flattens the fields into one list, so that a change in one of them makes the lists
        // differ. A setting added to DeploymentSettings must be added here too, or its key looks
        // as if it had no effect.
        const auto fingerprint = [](const DeploymentSettings &s) {
            return QStringList{s.serverPresets.join(u'|'), s.feedHost, s.feedCaFile, s.sslMode, s.channelBinding,
                               s.sslRootCert, s.gssEncMode, QString::number(s.connectTimeoutSeconds),
                               QString::number(s.replyTimeoutSeconds), QString::number(s.feedConnectTimeoutSeconds),
                               QString::number(s.feedTransferTimeoutSeconds),
                               QString::number(s.rateImportTimeoutSeconds), s.passFile, s.targetSessionAttrs};
        };
        const QStringList defaults = fingerprint(DeploymentSettings{});
        for (const char *known : config::KnownSettingsKeys) {
            const QString name = QLatin1String(known);
            // "database/sslmode" gives the section "database" here and the key "sslmode" on the
            // next line.
            const QString section = name.section(u'/', 0, 0);
            const QString key = name.section(u'/', 1);
            // A number for every key, except those that take one of a few words.
            const QString value = name == QLatin1String(config::key::TargetSessionAttrs) ? QStringLiteral("standby")
                                                                                          : QStringLiteral("7");
            const QString path = writeIni(QStringLiteral("[%1]\n%2=%3\n").arg(section, key, value).toUtf8());
            const SettingsFileReport report = config::readSettingsFile(path);
            QVERIFY2(report.unknownKeys.isEmpty(), known);
            QVERIFY2(fingerprint(DeploymentSettings::fromReport(report)) != defaults, known);
        }
    }

    void malformedTimeoutIsAClearError_data()
    {
        // Three ways to fail: text that is no number, a number below the range, and one above it.
        // 2147483000 seconds still fits a signed 32-bit integer, but as milliseconds it is a
        // thousand times too large, so checking the conversion alone would let it through.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("not a number") << QByteArray("[feed]\nconnect_timeout=soon\n") << "feed/connect_timeout" << "soon";
        QTest::newRow("zero") << QByteArray("[database]\nreply_timeout=0\n") << "database/reply_timeout" << "0";
        // The server keeps a statement time-out in milliseconds, in 32 bits.
        QTest::newRow("beyond what the server takes") << QByteArray("[database]\nrate_import_timeout=2147483000\n")
                                                      << "database/rate_import_timeout" << "2147483000";
    }
    void malformedTimeoutIsAClearError()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = writeIni(ini);
        try {
            DeploymentSettings::loadFrom(path);
            QFAIL("a malformed time-out was accepted");
        } catch (const config::SettingsError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(key), qPrintable(message));
            // The quotes belong to the search: a bare 0 could also be found in the path at the
            // head of the message.
            QVERIFY2(message.contains(QLatin1Char('\'') + value + QLatin1Char('\'')), qPrintable(message));
        }
    }

    // Each of libpq's words is taken as written; anything else stops the start, naming the
    // key, the value and the words it may take.
    void targetSessionAttrsTakesLibpqsWords_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        // The rows come from the program's own list, so a word added there is tried at once. The
        // expected message below spells the words out and must then be extended as well.
        for (const char *word : config::TargetSessionAttrsValues)
            QTest::newRow(word) << QString::fromLatin1(word) << true;
        // Key names may be written in any case, but these words may not.
        QTest::newRow("other case") << QStringLiteral("Read-Write") << false;
        QTest::newRow("underscore") << QStringLiteral("read_write") << false;
        QTest::newRow("older spelling") << QStringLiteral("master") << false;
        QTest::newRow("a list") << QStringLiteral("read-write,standby") << false;
    }
    void targetSessionAttrsTakesLibpqsWords()
    {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        const QString path = writeIni(QStringLiteral("[database]\ntarget_session_attrs=%1\n").arg(value).toUtf8());
        // Both outcomes check the taken column, so a wrong word accepted fails in the try block
        // and a right word refused fails in the catch block.
        try {
            const auto s = DeploymentSettings::loadFrom(path);
            QVERIFY2(taken, "a value libpq does not know was accepted");
            QCOMPARE(s.targetSessionAttrs, value);
        } catch (const config::SettingsError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(!taken, qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("database/target_session_attrs must be one of any, read-write, "
                                                     "primary, read-only, standby, prefer-standby, not '%1'")
                                          .arg(value)),
                     qPrintable(message));
        }
    }

    void environmentVariableNamesTheFile()
    {
        const QString path = writeIni("[servers]\npreset1=from-env\n");
        qputenv(config::ConfigFileVariable, path.toLocal8Bit());
        // Checks the older-style path lookup and the report's place separately, then that load()
        // reads that same file.
        QCOMPARE(DeploymentSettings::locateFile(), path);
        QCOMPARE(config::locateSettingsFile().place, Place::Environment);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-env")});
        qunsetenv(config::ConfigFileVariable);
    }

    // The machine policy lies over the settings file key by key. Written and read back through
    // Qt's native store: on Windows a registry key of this user's (HKLM is the machine's,
    // tried in a Wine prefix of its own by machinePolicyStopsTheStart), elsewhere a file.
    void machinePolicyWinsKeyByKey_data()
    {
        using Values = QList<QPair<QString, QVariant>>;
        // The from column is the enumerator's number: 0 for the policy, 1 for the file, 2 for
        // neither. The overrides column is true where the policy's value displaces a different one
        // from the file.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<Values>("policy");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("from"); // SettingOrigin::From
        QTest::addColumn<bool>("overrides");
        // Shared by the rows: sslmode is "disable" and connect_timeout is 5, while passfile and
        // feed/host are absent. The variable hides the member function of the same name in this
        // function.
        const QByteArray userFile("[servers]\npreset1=from-file\n[database]\nsslmode=disable\nconnect_timeout=5\n");
        QTest::newRow("policy beats the file") << userFile << Values{{"database/sslmode", "verify-full"}}
                                               << "database/sslmode" << "verify-full" << 0 << true;
        QTest::newRow("the file's other keys stay") << userFile << Values{{"database/sslmode", "verify-full"}}
                                                    << "servers/preset1" << "from-file" << 1 << false;
        // An empty policy value falls through to the file, so the origin is 1 and "disable" stays
        // in force.
        QTest::newRow("an empty policy value is no policy") << userFile << Values{{"database/sslmode", ""}}
                                                            << "database/sslmode" << "disable" << 1 << false;
        QTest::newRow("blanks only are empty") << userFile << Values{{"database/sslmode", "  "}}
                                               << "database/sslmode" << "disable" << 1 << false;
        // The policy is still named as the origin, but with nothing displaced the override flag
        // stays false.
        QTest::newRow("the same value overrides nothing") << userFile << Values{{"database/sslmode", "disable"}}
                                                          << "database/sslmode" << "disable" << 0 << false;
        QTest::newRow("policy without a file key") << userFile << Values{{"database/passfile", "C:\\ProgramData\\ZAV_KEZ\\pgpass.conf"}}
                                                   << "database/passfile" << "C:\\ProgramData\\ZAV_KEZ\\pgpass.conf" << 0
                                                   << false;
        // The number is stored as an integer and must come back as the text "20"; it displaces the
        // file's 5, so the flag is true.
        QTest::newRow("a number, as Group Policy writes one") << userFile << Values{{"database/connect_timeout", 20}}
                                                              << "database/connect_timeout" << "20" << 0 << true;
        QTest::newRow("neither") << userFile << Values{} << "feed/host" << "" << 2 << false;
        QTest::newRow("an unknown policy value is not read") << userFile << Values{{"database/sslmod", "verify-full"}}
                                                             << "database/sslmode" << "disable" << 1 << false;
    }
    void machinePolicyWinsKeyByKey()
    {
        using Values = QList<QPair<QString, QVariant>>;
        QFETCH(QByteArray, ini);
        // The alias is needed because QFETCH is a macro, and the comma inside QPair's brackets
        // would split its arguments.
        QFETCH(Values, policy);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(int, from);
        QFETCH(bool, overrides);
        const QString root = policyStore(policy);
        // Runs also when a check below returns early. That matters for the registry, which the
        // temporary folder does not clean up; an empty name removes the whole contents of the
        // store.
        const auto removeStore = qScopeGuard([&] { QSettings(root, QSettings::NativeFormat).remove(QString()); });
        const SettingsFileReport file = config::readSettingsFile(writeIni(ini));
        const config::MachinePolicy machine = config::readMachinePolicy(root);
        // Trouble in reading the store is returned in refusal and not thrown, so it has to be
        // looked at before the entries are used.
        QVERIFY2(machine.refusal.isEmpty(), qPrintable(machine.refusal));
        // Kept in a variable because originOf takes a plain pointer into it.
        const QByteArray name = key.toLatin1();
        const config::SettingOrigin origin = config::originOf(file, machine, name.constData());
        QCOMPARE(origin.value, expected);
        QCOMPARE(int(origin.from), from);
        QCOMPARE(origin.overridesFile, overrides);
        // The place is given in registry form, so "database/sslmode" ends as
        // root\database\sslmode. replace() changes its string, hence the copy; the key is needed
        // again below.
        if (origin.from == config::SettingOrigin::From::Policy)
            QCOMPARE(origin.where, root + u'\\' + QString(key).replace(u'/', u'\\'));
        if (overrides)
            QVERIFY(!origin.fileValue.isEmpty());
        // What the program uses is the same value.
        const DeploymentSettings s = DeploymentSettings::fromReport(file, machine);
        // originOf tells where a value comes from and fromReport gives what is used; comparing
        // both with the same expected value keeps the two from drifting apart. A row for another
        // key needs an entry here.
        const QMap<QString, QString> used{{"database/sslmode", s.sslMode},
                                          {"servers/preset1", s.serverPresets.value(0)},
                                          {"database/passfile", s.passFile},
                                          {"database/connect_timeout", QString::number(s.connectTimeoutSeconds)},
                                          {"feed/host", s.feedHost}};
        QCOMPARE(used.value(key), expected);
    }

    // A policy value the program cannot take stops the start as a bad file value does, naming
    // the policy's key and value.
    void badMachinePolicyIsASettingsError_data()
    {
        using Values = QList<QPair<QString, QVariant>>;
        // The says column names keys with a backslash, as the registry does, where messages about
        // the file use a slash.
        QTest::addColumn<Values>("policy");
        QTest::addColumn<QString>("says");
        QTest::newRow("not a number") << Values{{"database/connect_timeout", "soon"}}
                                      << "the value of database\\connect_timeout must be a whole number";
        QTest::newRow("zero") << Values{{"feed/transfer_timeout", 0}} << "the value of feed\\transfer_timeout must be";
        QTest::newRow("a kind of server libpq does not know")
            << Values{{"database/target_session_attrs", "primaryy"}}
            << "the value of database\\target_session_attrs must be one of any, read-write";
        QTest::newRow("a list") << Values{{"database/sslmode", QStringList{"verify-full", "disable"}}}
                                << "the value database\\sslmode is neither text nor a number";
        QTest::newRow("a control character") << Values{{"feed/host", "bnr.ro\nevil"}}
                                             << "the value feed\\host holds a control character";
    }
    void badMachinePolicyIsASettingsError()
    {
        using Values = QList<QPair<QString, QVariant>>;
        QFETCH(Values, policy);
        QFETCH(QString, says);
        const QString root = policyStore(policy);
        const auto removeStore = qScopeGuard([&] { QSettings(root, QSettings::NativeFormat).remove(QString()); });
        // The file itself is valid, so an error can only come from the policy. Its connect_timeout
        // of 5 also shows that a bad policy value is refused and not replaced by the file's.
        const SettingsFileReport file = config::readSettingsFile(writeIni("[database]\nconnect_timeout=5\n"));
        const config::MachinePolicy machine = config::readMachinePolicy(root);
        // A bad policy can be turned down at two points: while the store is read, which sets
        // refusal, or when the value is turned into a setting, which throws. The row passes with
        // the expected words from either one.
        const QString message = machine.refusal.isEmpty()
                                    ? settingsErrorOf([&] { DeploymentSettings::fromReport(file, machine); })
                                    : machine.refusal;
        QVERIFY2(message.contains(says), qPrintable(message));
        if (machine.refusal.isEmpty())
            QVERIFY2(message.startsWith(root + QStringLiteral(": ")), qPrintable(message));
    }

    void machinePolicyPlace()
    {
#ifdef _WIN32
        // Called without a root, the reader uses the machine's own policy key; the other policy
        // tests pass a root of their own.
        QCOMPARE(config::readMachinePolicy().root, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\ZAV_KEZ"));
#else
        // No machine policy outside Windows: the system-wide file is the administrator's.
        const config::MachinePolicy none = config::readMachinePolicy();
        QVERIFY(none.root.isEmpty());
        QVERIFY(none.entries.isEmpty());
#endif
    }

#ifdef _WIN32
    // The machine's own policy key, as Group Policy or the installer writes it, and a start's
    // reading of it. Run only in a Wine prefix made for it (ZAV_TEST_MACHINE_POLICY=1): the
    // key would reach every other program of a shared prefix.
    void machinePolicyStopsTheStart()
    {
        if (qEnvironmentVariableIntValue("ZAV_TEST_MACHINE_POLICY") != 1)
            QSKIP("writes HKLM: only in a Wine prefix of its own (ZAV_TEST_MACHINE_POLICY=1)");
        const QString root = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\ZAV_KEZ");
        QSettings machine(root, QSettings::NativeFormat);
        // Declared after machine, so it runs while that object still exists. It empties the real
        // policy key however the test ends, and the sync writes the removal out.
        const auto removeStore = qScopeGuard([&] { machine.remove(QString()); machine.sync(); });
        machine.setValue(QStringLiteral("database/sslmode"), QStringLiteral("verify-full"));
        // An empty value is no policy, so the preset from the file must come through below.
        machine.setValue(QStringLiteral("servers/preset1"), QString());
        // load() opens the store itself, so the values must be written out before it is called.
        machine.sync();
        QCOMPARE(machine.status(), QSettings::NoError);
        // The file says "disable" against the policy's verify-full. The variable is not unset in
        // this test; cleanup does that.
        qputenv(config::ConfigFileVariable,
                writeIni("[servers]\npreset1=db1\n[database]\nsslmode=disable\n").toLocal8Bit());
        DeploymentSettings s = DeploymentSettings::load();
        QCOMPARE(s.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(s.serverPresets, QStringList{QStringLiteral("db1")});
        // A word where a number belongs: the next load must be refused with a message that begins
        // with the policy's root, not with the file's path.
        machine.setValue(QStringLiteral("database/reply_timeout"), QStringLiteral("never"));
        machine.sync();
        const QString message = settingsErrorOf([] { DeploymentSettings::load(); });
        QVERIFY2(message.startsWith(root + QStringLiteral(": the value of database\\reply_timeout")), qPrintable(message));
    }
#endif

#ifdef _WIN32
    // On Windows the user's file is in the roaming application-data folder (%APPDATA%) and
    // the system-wide one in the common application-data folder (%PROGRAMDATA%), as the
    // shell names them; the user's wins. Files already there are someone's own: the test
    // then leaves them alone and is skipped.
    void filesAreFoundInTheApplicationDataFolders()
    {
        qunsetenv(config::ConfigFileVariable);
        // Asks the shell for a known folder and gives its path with forward slashes, so that it
        // compares with Qt's. The buffer is released whether or not the call succeeded, as the
        // shell function requires; on failure the result is empty.
        const auto knownFolder = [](REFKNOWNFOLDERID id) {
            wchar_t *path = nullptr;
            QString folder;
            if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
                folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
            CoTaskMemFree(path);
            return folder;
        };
        const QString userFolder = knownFolder(FOLDERID_RoamingAppData);
        const QString commonFolder = knownFolder(FOLDERID_ProgramData);
        QVERIFY(!userFolder.isEmpty() && !commonFolder.isEmpty());
        const QString userFile = userFolder + QStringLiteral("/ZAV_KEZ/ZAV_KEZ.ini");
        const QString commonFile = commonFolder + QStringLiteral("/ZAV_KEZ/ZAV_KEZ.ini");
        // Must stay ahead of the guard below: once that exists, leaving the test deletes both
        // files, including one that was there before.
        if (QFile::exists(userFile) || QFile::exists(commonFile))
            QSKIP("a settings file of this program is already on this machine");
        const auto removeFiles = qScopeGuard([&] {
            QFile::remove(userFile);
            QFile::remove(commonFile);
        });
        // Creates the folder first, then reports whether the whole text was written, so that a
        // short write fails the test at the call.
        const auto write = [](const QString &path, const QByteArray &text) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };

        // The order carries the test: no file gives an empty path, the common file alone is found,
        // and then the user's file wins while the common one is still there.
        QVERIFY(DeploymentSettings::locateFile().isEmpty());
        QVERIFY(write(commonFile, "[servers]\npreset1=from-common-folder\n"));
        QCOMPARE(QDir::fromNativeSeparators(DeploymentSettings::locateFile()), commonFile);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-common-folder")});
        QVERIFY(write(userFile, "[servers]\npreset1=from-user-folder\n"));
        QCOMPARE(QDir::fromNativeSeparators(DeploymentSettings::locateFile()), userFile);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-user-folder")});
    }
#else
    void userFileIsFoundWithoutTheVariable()
    {
        QFile file(userFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[servers]\npreset1=from-user-folder\n");
        // Closing writes out what QFile still holds in its buffer; load() would otherwise find an
        // empty file.
        file.close();
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-user-folder")});
        QCOMPARE(config::locateSettingsFile().place, Place::User);
    }

    // The user's and the system-wide file are read by the program's own reader too, never by
    // Qt's (which takes a backslash for an escape, a comma for a list, and the last of a key
    // given twice).
    void filesInTheirPlacesAreReadAsWritten_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // empty: the file is refused for a key given twice
        // The rows run once for the user's place and once for the system's, so neither can be
        // served by a different reader.
        for (const char *place : {"user", "system"}) {
            QTest::addRow("%s: backslashes", place)
                << place << QByteArray("[database]\r\nsslrootcert=C:\\certs\\ca.pem\r\n") << "database/sslrootcert"
                << "C:\\certs\\ca.pem";
            QTest::addRow("%s: commas", place)
                << place << QByteArray("[feed]\nca_file=C:\\Users\\Ana Pop\\certs, 2026, nou\\proxy.pem\n")
                << "feed/ca_file" << "C:\\Users\\Ana Pop\\certs, 2026, nou\\proxy.pem";
            // The empty expected value stands for a refusal, so a row here cannot ask for a value
            // that is really empty.
            QTest::addRow("%s: a key given twice", place)
                << place << QByteArray("[database]\nsslmode=verify-full\nsslmode=disable\n") << "database/sslmode"
                << QString();
        }
    }
    void filesInTheirPlacesAreReadAsWritten()
    {
        QFETCH(QString, place);
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const bool user = place == QLatin1String("user");
        const QString path = user ? userFile() : systemFile();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        const SettingsFileReport found = config::locateSettingsFile();
        // For the system rows this needs the user's file to be absent, which cleanup sees to after
        // each row.
        QCOMPARE(found.path, path);
        QCOMPARE(found.place, user ? Place::User : Place::System);
        if (expected.isEmpty()) {
            const QString message = settingsErrorOf([] { DeploymentSettings::load(); });
            QVERIFY2(message.startsWith(path + QStringLiteral(": ")), qPrintable(message));
            QVERIFY2(message.contains(key + QStringLiteral(" is given twice")), qPrintable(message));
            // A refused file gives no entries to compare.
            return;
        }
        const SettingsFileReport report = config::readSettingsFile();
        // Compares the whole list, so a value split at its commas or an extra entry fails, not
        // just a missing one.
        QCOMPARE(report.entries, (QList<QPair<QString, QString>>{{key, expected}}));
        const auto s = DeploymentSettings::load();
        // Chooses between the two fields the rows use; a row with another key needs its own field
        // here.
        QCOMPARE(key == QLatin1String("feed/ca_file") ? s.feedCaFile : s.sslRootCert, expected);
    }
#endif
};

// The tests need no windows, so this main creates a QCoreApplication and they run without a
// display.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
