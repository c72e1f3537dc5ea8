/*
 * Checks how deployment settings are read from INI text and how the file that holds them is found.
 * Cases write small files into one temporary folder, pass the path to loadFrom and compare the
 * resulting fields, or prepare the environment and the settings folders and go through locateFile
 * and load. A refused value is expected as a SettingsError whose text names both key and value.
 * The environment belongs to the whole process, so the folder cases clear the file variable before
 * they look for a file by its place.
 */
#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef _WIN32
#include <shlobj.h>
#endif

using config::DeploymentSettings;

// The folder is a member, so it outlives the slots that put files into it; it is removed with its
// contents when the test object goes at the end of the run.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path of a new file holding exactly these bytes. The file is closed when the
    // QFile goes out of scope, so the text is on disk before the caller loads it.
    QString writeIni(const QByteArray &text)
    {
        // Counting up gives each call its own name (settings1.ini, settings2.ini), so a case
        // cannot read what an earlier one wrote.
        static int counter = 0;
        const QString path = dir.filePath(QStringLiteral("settings%1.ini").arg(++counter));
        QFile file(path);
        // QVERIFY leaves with a return without a value, which does not fit a function returning
        // QString; qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write test INI");
        file.write(text);
        return path;
    }

private Q_SLOTS:
    // Pins the compiled-in values. Both sides of the text comparisons are wrapped in
    // QLatin1String, so QCOMPARE sees one type and compares characters.
    void builtInValues()
    {
        // The default port exists as a number and as text; checking both keeps them from drifting
        // apart.
        QCOMPARE(config::DefaultPort, 5432);
        QCOMPARE(QLatin1String(config::DefaultPortText), QLatin1String("5432"));
        QCOMPARE(QLatin1String(config::DefaultUserName), QLatin1String("o"));
        QCOMPARE(QLatin1String(config::ManagementDatabase), QLatin1String("zav_kez"));
        QCOMPARE(QLatin1String(config::CompanyDatabaseBeforeSignOn), QLatin1String("zav1"));
        QCOMPARE(QLatin1String(config::ServiceAccount), QLatin1String("zav"));
        QCOMPARE(config::ConnectTimeoutSeconds, 15);
    }

    // The time-outs all differ from one another and from their defaults, so a key read into the
    // wrong field shows up. connect_timeout occurs in two sections, 4 for the feed and 3 for the
    // database, and the section has to keep them apart.
    void readsEveryKey()
    {
        const auto s = DeploymentSettings::loadFrom(writeIni(
            "[servers]\npreset1=db-central.local\npreset2=10.0.0.7\npreset3=db-backup.local\n"
            "[feed]\nhost=feed.example:8443\nca_file=/etc/ssl/proxy.pem\nconnect_timeout=4\ntransfer_timeout=12\n"
            "[database]\nsslmode=verify-full\nchannel_binding=require\nsslrootcert=/etc/ssl/firma-ca.pem\n"
            "rate_import_timeout=7\nreply_timeout=20\nconnect_timeout=3\n"));
        QCOMPARE(s.serverPresets, (QStringList{"db-central.local", "10.0.0.7", "db-backup.local"}));
        QCOMPARE(s.feedHost, QStringLiteral("feed.example:8443"));
        // The address is built from the scheme, the host with its port, and a fixed path; the host
        // key therefore carries a port but no scheme.
        QCOMPARE(s.feedAddress(), QStringLiteral("https://feed.example:8443/nbrfxrates.xml"));
        QCOMPARE(s.feedCaFile, QStringLiteral("/etc/ssl/proxy.pem"));
        QCOMPARE(s.feedConnectTimeoutSeconds, 4);
        QCOMPARE(s.feedTransferTimeoutSeconds, 12);
        QCOMPARE(s.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(s.channelBinding, QStringLiteral("require"));
        QCOMPARE(s.sslRootCert, QStringLiteral("/etc/ssl/firma-ca.pem"));
        QCOMPARE(s.rateImportTimeoutSeconds, 7);
        QCOMPARE(s.replyTimeoutSeconds, 20);
        QCOMPARE(s.connectTimeoutSeconds, 3);
    }

    // Without preset1 the list closes up: "second" moves to index 0 and no blank entry stands in
    // for the missing one. Absent texts stay empty and absent time-outs take their defaults.
    void missingKeysLeaveFewerPresetsAndDefaults()
    {
        const auto s = DeploymentSettings::loadFrom(writeIni("[servers]\npreset2=second\npreset3=third\n"));
        QCOMPARE(s.serverPresets, (QStringList{"second", "third"}));
        QVERIFY(s.feedHost.isEmpty());
        // Without a host there is no address at all, not one with an empty host part.
        QVERIFY(s.feedAddress().isEmpty());
        QVERIFY(s.sslMode.isEmpty());
        QVERIFY(s.channelBinding.isEmpty());
        QVERIFY(s.sslRootCert.isEmpty());
        QCOMPARE(s.rateImportTimeoutSeconds, 30);
        QCOMPARE(s.replyTimeoutSeconds, 60);
        QCOMPARE(s.connectTimeoutSeconds, 15);
        QCOMPARE(s.feedConnectTimeoutSeconds, 10);
        QCOMPARE(s.feedTransferTimeoutSeconds, 30);
    }

    // A path with no file behind it gives empty settings; an exception here would fail the slot.
    void missingFileIsNoError()
    {
        const auto s = DeploymentSettings::loadFrom(dir.filePath(QStringLiteral("absent.ini")));
        QVERIFY(s.serverPresets.isEmpty());
        QVERIFY(s.feedHost.isEmpty());
    }

    // The key is written as section/name, the form in which the message has to show it.
    void malformedTimeoutIsAClearError_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("not a number") << QByteArray("[feed]\nconnect_timeout=soon\n") << "feed/connect_timeout" << "soon";
        // Zero parses as a number, so this row reaches the range rule and not the parsing.
        QTest::newRow("zero") << QByteArray("[database]\nreply_timeout=0\n") << "database/reply_timeout" << "0";
        // The server keeps a statement time-out in milliseconds, in 32 bits.
        QTest::newRow("beyond what the server takes") << QByteArray("[database]\nrate_import_timeout=2147483000\n")
                                                      << "database/rate_import_timeout" << "2147483000";
    }
    // 2147483000 seconds fit in 32 bits, but as milliseconds they are 2147483000000, far above
    // 2147483647, so the limit applies to the converted value.
    void malformedTimeoutIsAClearError()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = writeIni(ini);
        try {
            DeploymentSettings::loadFrom(path);
            // Reached when loadFrom returned normally; the failure it records is no SettingsError,
            // so the catch below cannot hide it.
            QFAIL("a malformed time-out was accepted");
        } catch (const config::SettingsError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(key), qPrintable(message));
            // The value is sought inside apostrophes, so a 0 elsewhere in the message does not
            // count.
            QVERIFY2(message.contains(QLatin1Char('\'') + value + QLatin1Char('\'')), qPrintable(message));
        }
    }

    void environmentVariableNamesTheFile()
    {
        const QString path = writeIni("[servers]\npreset1=from-env\n");
        qputenv(config::ConfigFileVariable, path.toLocal8Bit());
        QCOMPARE(DeploymentSettings::locateFile(), path);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-env")});
        // Left set, the variable would lead later slots to this file. A failed comparison above
        // returns before this line, which is why the folder cases clear it themselves too.
        qunsetenv(config::ConfigFileVariable);
    }

#ifdef _WIN32
    // On Windows the user's file is in the roaming application-data folder (%APPDATA%) and
    // the system-wide one in the common application-data folder (%PROGRAMDATA%), as the
    // shell names them; the user's wins. Files already there are someone's own: the test
    // then leaves them alone and is skipped.
    void filesAreFoundInTheApplicationDataFolders()
    {
        qunsetenv(config::ConfigFileVariable);
        // Returns an empty string when the shell does not know the folder. The shell allocates the
        // path, and it has to be released with CoTaskMemFree even after a failed call.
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
        if (QFile::exists(userFile) || QFile::exists(commonFile))
            QSKIP("a settings file of this program is already on this machine");
        // Created after the skip, so files that were already there are not deleted; from here on
        // it cleans up even when a check returns early.
        const auto removeFiles = qScopeGuard([&] {
            QFile::remove(userFile);
            QFile::remove(commonFile);
        });
        // True when the file could be opened and the whole text was taken.
        const auto write = [](const QString &path, const QByteArray &text) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };

        // With the variable cleared and neither file present, no file is found and the path is
        // empty.
        QVERIFY(DeploymentSettings::locateFile().isEmpty());
        QVERIFY(write(commonFile, "[servers]\npreset1=from-common-folder\n"));
        // Separators are brought to one form first, so the comparison does not depend on slash or
        // backslash.
        QCOMPARE(QDir::fromNativeSeparators(DeploymentSettings::locateFile()), commonFile);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-common-folder")});
        // The common file still exists here, so the user's file has to win by precedence and not
        // for lack of another.
        QVERIFY(write(userFile, "[servers]\npreset1=from-user-folder\n"));
        QCOMPARE(QDir::fromNativeSeparators(DeploymentSettings::locateFile()), userFile);
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-user-folder")});
    }
#else
    void userFileIsFoundWithoutTheVariable()
    {
        qunsetenv(config::ConfigFileVariable);
        // Points the user's configuration folder into the temporary one, so real settings of
        // whoever runs the test are neither read nor changed.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg")).toLocal8Bit());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("xdg/ZAV_KEZ"))));
        QFile file(dir.filePath(QStringLiteral("xdg/ZAV_KEZ/ZAV_KEZ.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[servers]\npreset1=from-user-folder\n");
        // Closed before load, because the text may still sit in the QFile buffer.
        file.close();
        QCOMPARE(DeploymentSettings::load().serverPresets, QStringList{QStringLiteral("from-user-folder")});
    }
#endif
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
