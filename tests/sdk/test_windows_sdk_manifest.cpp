// scripts/windows-sdk.sh uses a prebuilt SDK tarball only when the manifest inside it names
// the script's own pins and recipe hash; otherwise it says in one line what differs (and
// then builds from source). Each case packs a small tarball with a manifest of its own and
// asks the script to compare it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kScript = QStringLiteral(ZAV_SOURCE_DIR "/scripts/windows-sdk.sh");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QStringList &arguments, const QString &sdkDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAV_SDK_DIR"), sdkDir);
    p.setProcessEnvironment(env);
    p.start(kScript, arguments);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The value a manifest gives one name ("openssl" -> "3.0.22-1~deb12u2").
QString valueOf(const QString &manifest, const QString &name)
{
    const QRegularExpression line(QStringLiteral("^%1 (.*)$").arg(QRegularExpression::escape(name)),
                                  QRegularExpression::MultilineOption);
    return line.match(manifest).captured(1);
}

} // namespace

class TestWindowsSdkManifest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString ours; // the manifest the script gives a tarball now

    // A tarball like the SDK's, holding share/zav-kez-sdk/<file> with the text given.
    QString pack(const QString &name, const QString &file, const QString &text)
    {
        const QString root = dir.filePath(name);
        const QString folder = root + QStringLiteral("/zav-kez-windows-sdk/share/zav-kez-sdk");
        if (!QDir().mkpath(folder))
            return {};
        if (!file.isEmpty()) {
            QFile out(folder + QLatin1Char('/') + file);
            if (!out.open(QIODevice::WriteOnly))
                return {};
            out.write(text.toUtf8());
        }
        const QString tarball = root + QStringLiteral(".tar.xz");
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-C"), root, QStringLiteral("-cJf"), tarball,
                                          QStringLiteral("zav-kez-windows-sdk")});
        return tar.waitForFinished(30000) && tar.exitCode() == 0 ? tarball : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const Run manifest = run({QStringLiteral("--manifest")}, dir.filePath(QStringLiteral("sdk")));
        QCOMPARE(manifest.exitCode, 0);
        ours = manifest.out;
        // Five pins and the recipe's hash, each on a line of its own.
        QCOMPARE(ours.count(QLatin1Char('\n')), 6);
        for (const char *name : {"qt6-base", "openssl", "postgresql-15", "curl", "libxml2"})
            QVERIFY2(!valueOf(ours, QString::fromLatin1(name)).isEmpty(), name);
        QVERIFY(QRegularExpression(QStringLiteral("^recipe [0-9a-f]{64}$"), QRegularExpression::MultilineOption)
                    .match(ours)
                    .hasMatch());
    }

    void manifestDecidesWhetherTheTarballIsUsed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says"); // a regular expression for the one line

        const QString openssl = valueOf(ours, QStringLiteral("openssl"));
        const QString postgresql = valueOf(ours, QStringLiteral("postgresql-15"));
        QString olderOpenssl = ours;
        olderOpenssl.replace(QStringLiteral("openssl ") + openssl, QStringLiteral("openssl 3.0.20-1~deb12u2"));
        QString otherRecipe = ours;
        otherRecipe.replace(QRegularExpression(QStringLiteral("^recipe .*$"), QRegularExpression::MultilineOption),
                            QStringLiteral("recipe ") + QString(64, QLatin1Char('0')));
        // An SDK made before the manifest: its VERSIONS file, with older pins of two.
        QString versionsOfBefore = ours;
        versionsOfBefore.remove(QRegularExpression(QStringLiteral("^recipe .*\\n"), QRegularExpression::MultilineOption));
        versionsOfBefore.replace(QStringLiteral("openssl ") + openssl, QStringLiteral("openssl 3.0.20-1~deb12u2"));
        versionsOfBefore.replace(QStringLiteral("postgresql-15 ") + postgresql, QStringLiteral("postgresql-15 15.18-0+deb12u1"));

        const QString esc = QRegularExpression::escape(openssl);
        QTest::newRow("this recipe's own") << "MANIFEST" << ours << 0 << "matches this recipe$";
        QTest::newRow("an older OpenSSL") << "MANIFEST" << olderOpenssl << 1
                                          << QStringLiteral("\\(openssl 3\\.0\\.20-1~deb12u2, not %1\\)$").arg(esc);
        QTest::newRow("another recipe") << "MANIFEST" << otherRecipe << 1 << "\\(another recipe\\)$";
        QTest::newRow("made before the manifest")
            << "VERSIONS" << versionsOfBefore << 1
            << QStringLiteral("\\(openssl 3\\.0\\.20-1~deb12u2, not %1; postgresql-15 15\\.18-0\\+deb12u1, not %2; no recipe "
                              "hash\\)$")
                   .arg(esc, QRegularExpression::escape(postgresql));
        QTest::newRow("no manifest at all")
            << QString() << QString() << 1 << "\\(qt6-base missing, not .*; libxml2 missing, not .*; no recipe hash\\)$";
    }

    void manifestDecidesWhetherTheTarballIsUsed()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        const QString tarball = pack(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                                     file, text);
        QVERIFY(!tarball.isEmpty());
        const Run compared = run({QStringLiteral("--compare"), tarball}, dir.filePath(QStringLiteral("sdk")));
        QCOMPARE(compared.exitCode, exitCode);
        QCOMPARE(compared.out.count(QLatin1Char('\n')), 1); // one line
        QVERIFY2(compared.out.startsWith(tarball + QLatin1Char(' ')), qPrintable(compared.out));
        QVERIFY2(QRegularExpression(says).match(compared.out.trimmed()).hasMatch(), qPrintable(compared.out));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSdkManifest)
#include "test_windows_sdk_manifest.moc"
