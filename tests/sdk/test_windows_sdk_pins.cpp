// scripts/windows-sdk.sh --update-pins sets each pinned source version to the newest that
// Debian's source lists name, and says what changed. Each case runs a copy of the script with
// an apt-get and an apt-cache of its own first on PATH: they answer from files the case
// writes (the versions of each source package, in no particular order), or fail. When one
// look-up fails, the script must be left byte for byte as it was.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kScript = QStringLiteral(ZAV_SOURCE_DIR "/scripts/windows-sdk.sh");

// Each pin's variable in the script and its source package.
const QList<QPair<QString, QString>> kPins = {
    {QStringLiteral("qt_version"), QStringLiteral("qt6-base")},
    {QStringLiteral("openssl_version"), QStringLiteral("openssl")},
    {QStringLiteral("postgresql_version"), QStringLiteral("postgresql-15")},
    {QStringLiteral("curl_version"), QStringLiteral("curl")},
    {QStringLiteral("libxml2_version"), QStringLiteral("libxml2")},
};

QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return false;
    out.close();
    return !executable || out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
}

// The value of a pin's line ("openssl_version=3.0.22-1~deb12u2") in a script's text.
QString pinIn(const QByteArray &script, const QString &variable)
{
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(variable), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(script)).captured(1);
}

} // namespace

using Versions = QHash<QString, QString>; // source package -> versions, one a line

class TestWindowsSdkPins : public QObject {
    Q_OBJECT

    QByteArray original; // the script as committed
    Versions pinned; // source package -> its version there

private Q_SLOTS:
    void initTestCase()
    {
        original = readAll(kScript);
        QVERIFY(!original.isEmpty());
        for (const auto &[variable, package] : kPins) {
            pinned.insert(package, pinIn(original, variable));
            QVERIFY2(!pinned.value(package).isEmpty(), qPrintable(variable));
        }
    }

    void newestVersionsArePinned_data()
    {
        // What Debian's lists name: package -> versions, one a line, "fails" for an
        // apt-cache that fails; "update fails" for source lists that cannot be read.
        QTest::addColumn<Versions>("offered");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<Versions>("newPins"); // the packages whose pin changes
        QTest::addColumn<QString>("says"); // a regular expression for the output

        Versions same;
        for (auto it = pinned.cbegin(); it != pinned.cend(); ++it)
            same.insert(it.key(), it.value());

        // dpkg's order, not the text's: 3.0.100 is newer than 3.0.99, and ~ sorts first.
        Versions twoNewer = same;
        twoNewer[QStringLiteral("openssl")] = pinned.value(QStringLiteral("openssl")) + QStringLiteral(
                                                  "\n3.0.99-1~deb12u1\n3.0.100-1~deb12u1\n3.0.100-1~deb12u1~rc1");
        twoNewer[QStringLiteral("postgresql-15")] =
            QStringLiteral("99.1-0+deb12u1\n") + pinned.value(QStringLiteral("postgresql-15"));
        Versions twoNewerPins{{QStringLiteral("openssl"), QStringLiteral("3.0.100-1~deb12u1")},
                                             {QStringLiteral("postgresql-15"), QStringLiteral("99.1-0+deb12u1")}};

        Versions noneOfOne = twoNewer;
        noneOfOne[QStringLiteral("libxml2")] = QString();
        Versions failingLookUp = twoNewer;
        failingLookUp[QStringLiteral("curl")] = QStringLiteral("fails");
        Versions noLists = twoNewer;
        noLists[QStringLiteral("update")] = QStringLiteral("fails");

        QTest::newRow("all newest already") << same << 0 << Versions()
                                            << "^(\\S+ \\S+ \\(newest\\)\\n){5}the pins are the newest Debian offers\\n$";
        QTest::newRow("two newer") << twoNewer << 0 << twoNewerPins
                                   << "\\nopenssl \\S+ -> 3\\.0\\.100-1~deb12u1\\npostgresql-15 \\S+ -> 99\\.1-0\\+deb12u1\\n"
                                      "curl \\S+ \\(newest\\)\\n.*\\npins written into .*windows-sdk\\.sh: the next run "
                                      "builds the SDK from source\\n$";
        QTest::newRow("no version of one") << noneOfOne << 1 << Versions()
                                           << "name no version of libxml2: no pin changed";
        QTest::newRow("a failing look-up") << failingLookUp << 1 << Versions()
                                           << "name no version of curl: no pin changed";
        QTest::newRow("lists not read") << noLists << 1 << Versions() << "source lists could not be read";
    }

    void newestVersionsArePinned()
    {
        QFETCH(Versions, offered);
        QFETCH(int, exitCode);
        QFETCH(Versions, newPins);
        QFETCH(QString, says);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The script's copy, where it finds itself (it rewrites its own file).
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("repo/scripts"))));
        const QString script = dir.filePath(QStringLiteral("repo/scripts/windows-sdk.sh"));
        QVERIFY(writeFile(script, original, true));
        const QString answers = dir.filePath(QStringLiteral("answers"));
        QVERIFY(QDir().mkpath(answers));
        for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
            QByteArray text;
            if (it.value() != QLatin1String("fails")) {
                for (const QString &version : it.value().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    text += "Package: " + it.key().toUtf8() + "\nVersion: " + version.toUtf8() + "\n\n";
            }
            const bool fails = it.value() == QLatin1String("fails");
            QVERIFY(writeFile(answers + QLatin1Char('/') + it.key() + (fails ? QStringLiteral(".fails") : QString()), text));
        }
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(writeFile(bin + QStringLiteral("/apt-get"),
                          "#!/bin/sh\nfor a; do last=$a; done\n"
                          "[ \"$last\" = update ] && [ -e \"$ANSWERS/update.fails\" ] && exit 100\nexit 0\n",
                          true));
        QVERIFY(writeFile(bin + QStringLiteral("/apt-cache"),
                          "#!/bin/sh\nfor a; do last=$a; done\n"
                          "[ -e \"$ANSWERS/$last.fails\" ] && exit 100\n"
                          "[ -e \"$ANSWERS/$last\" ] && cat \"$ANSWERS/$last\"\nexit 0\n",
                          true));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("ANSWERS"), answers);
        env.insert(QStringLiteral("ZAV_SDK_DIR"), dir.filePath(QStringLiteral("sdk")));
        p.setProcessEnvironment(env);
        p.start(script, {QStringLiteral("--update-pins")});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        const QString said = exitCode == 0 ? out : err;
        QVERIFY2(QRegularExpression(says, QRegularExpression::DotMatchesEverythingOption).match(said).hasMatch(),
                 qPrintable(out + err));
        if (exitCode != 0)
            QVERIFY2(out.isEmpty(), qPrintable(out)); // nothing said to have changed

        // The script now: the new pins, every other line as it was, and still executable.
        const QByteArray now = readAll(script);
        QByteArray expected = original;
        for (const auto &[variable, package] : kPins) {
            if (newPins.contains(package))
                expected.replace((variable + QLatin1Char('=') + pinned.value(package) + QLatin1Char('\n')).toUtf8(),
                                 (variable + QLatin1Char('=') + newPins.value(package) + QLatin1Char('\n')).toUtf8());
        }
        QCOMPARE(now, expected);
        QVERIFY(QFileInfo(script).isExecutable());
        QCOMPARE(QDir(dir.filePath(QStringLiteral("repo/scripts"))).entryList(QDir::Files).size(), 1); // no copy left
    }
};

QTEST_GUILESS_MAIN(TestWindowsSdkPins)
#include "test_windows_sdk_pins.moc"
