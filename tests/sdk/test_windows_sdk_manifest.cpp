// scripts/windows-sdk.sh uses a prebuilt SDK tarball only when the manifest inside it names
// the script's own pins and recipe hash; otherwise it says in one line what differs (and
// then builds from source). Each case packs a small tarball with a manifest of its own and
// asks the script to compare it. One case follows a stale tarball to the build from source.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// ZAV_SOURCE_DIR has to be a string literal supplied by the build, because it is joined to the
// path at compile time.
const QString kScript = QStringLiteral(ZAV_SOURCE_DIR "/scripts/windows-sdk.sh");

// The outcome of one script run. An exit code of -1 stands for a run that did not start, did not
// finish in time or crashed, so it matches neither the 0 nor the 1 the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the script to its end with ZAV_SDK_DIR pointing where the caller says, so that the tests
// work inside their temporary directory. The rest of the environment is passed on unchanged.
Run run(const QStringList &arguments, const QString &sdkDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAV_SDK_DIR"), sdkDir);
    p.setProcessEnvironment(env);
    p.start(kScript, arguments);
    if (!p.waitForFinished(60000))
        return {};
    // exitCode() is meaningful only after a normal exit, so a crash is turned into -1 here.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The value a manifest gives one name ("openssl" -> "3.0.22-1~deb12u2").
QString valueOf(const QString &manifest, const QString &name)
{
    // MultilineOption lets ^ and $ match at each line, so the name must begin a line and be
    // followed by a space: "curl" finds "curl 7.1" but not "libcurl 7.1". The name is escaped to
    // be taken literally. Without a match the result is empty.
    const QRegularExpression line(QStringLiteral("^%1 (.*)$").arg(QRegularExpression::escape(name)),
                                  QRegularExpression::MultilineOption);
    return line.match(manifest).captured(1);
}

} // namespace

// initTestCase() asks the script for its manifest once, and the cases derive their altered
// manifests from that text. A change of pins in the script therefore needs no change of the
// expected current versions here.
class TestWindowsSdkManifest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString ours; // the manifest the script gives a tarball now

    // A tarball like the SDK's, holding share/zav-kez-sdk/<file> with the text given.
    QString pack(const QString &name, const QString &file, const QString &text)
    {
        // The name gives both the folder and the tarball, so each caller needs one of its own. A
        // null string is returned when a step fails, and callers check for it.
        const QString root = dir.filePath(name);
        const QString folder = root + QStringLiteral("/zav-kez-windows-sdk/share/zav-kez-sdk");
        if (!QDir().mkpath(folder))
            return {};
        // An empty file name packs the bare folder, which is how the case without any manifest is
        // made. The file is closed at the end of this block, so its text is on disk before tar
        // reads it.
        if (!file.isEmpty()) {
            QFile out(folder + QLatin1Char('/') + file);
            if (!out.open(QIODevice::WriteOnly))
                return {};
            out.write(text.toUtf8());
        }
        const QString tarball = root + QStringLiteral(".tar.xz");
        QProcess tar;
        // With -C the paths in the archive start at zav-kez-windows-sdk and not at the temporary
        // directory; -J compresses with xz.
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
        // Kept before the checks that follow and used by the data function and both tests, which
        // run after this one.
        ours = manifest.out;
        // Five pins and the recipe's hash, each on a line of its own.
        QCOMPARE(ours.count(QLatin1Char('\n')), 6);
        for (const char *name : {"qt6-base", "openssl", "postgresql-15", "curl", "libxml2"})
            QVERIFY2(!valueOf(ours, QString::fromLatin1(name)).isEmpty(), name);
        // The hash is checked for its form alone, 64 lower-case hexadecimal digits, as its value
        // changes with the recipe.
        QVERIFY(QRegularExpression(QStringLiteral("^recipe [0-9a-f]{64}$"), QRegularExpression::MultilineOption)
                    .match(ours)
                    .hasMatch());
    }

    // Builds each manifest by changing the current one, so a row differs from it in just the lines
    // it is about. Exit code 0 means the tarball can be used, 1 that it cannot.
    void manifestDecidesWhetherTheTarballIsUsed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says"); // a regular expression for the one line

        const QString openssl = valueOf(ours, QStringLiteral("openssl"));
        const QString postgresql = valueOf(ours, QStringLiteral("postgresql-15"));
        QString olderOpenssl = ours;
        // The name is replaced together with its version, so an equal version of another package
        // would stay untouched.
        olderOpenssl.replace(QStringLiteral("openssl ") + openssl, QStringLiteral("openssl 3.0.20-1~deb12u2"));
        QString otherRecipe = ours;
        // The line keeps its shape and only the hash differs, so the script has to compare the
        // value and not just find a recipe line.
        otherRecipe.replace(QRegularExpression(QStringLiteral("^recipe .*$"), QRegularExpression::MultilineOption),
                            QStringLiteral("recipe ") + QString(64, QLatin1Char('0')));
        // An SDK made before the manifest: its VERSIONS file, with older pins of two.
        QString versionsOfBefore = ours;
        // The line break is removed with the recipe line, so no blank line is left in the text.
        versionsOfBefore.remove(QRegularExpression(QStringLiteral("^recipe .*\\n"), QRegularExpression::MultilineOption));
        versionsOfBefore.replace(QStringLiteral("openssl ") + openssl, QStringLiteral("openssl 3.0.20-1~deb12u2"));
        versionsOfBefore.replace(QStringLiteral("postgresql-15 ") + postgresql, QStringLiteral("postgresql-15 15.18-0+deb12u1"));

        // Versions hold characters such as "." and "+" that mean something in a regular
        // expression, so they are escaped before going into the patterns.
        const QString esc = QRegularExpression::escape(openssl);
        QTest::newRow("this recipe's own") << "MANIFEST" << ours << 0 << "matches this recipe$";
        QTest::newRow("an older OpenSSL") << "MANIFEST" << olderOpenssl << 1
                                          << QStringLiteral("\\(openssl 3\\.0\\.20-1~deb12u2, not %1\\)$").arg(esc);
        QTest::newRow("another recipe") << "MANIFEST" << otherRecipe << 1 << "\\(another recipe\\)$";
        // Differences are listed in the order of the pins and separated by semicolons, and the
        // lack of a recipe hash comes last.
        QTest::newRow("made before the manifest")
            << "VERSIONS" << versionsOfBefore << 1
            << QStringLiteral("\\(openssl 3\\.0\\.20-1~deb12u2, not %1; postgresql-15 15\\.18-0\\+deb12u1, not %2; no recipe "
                              "hash\\)$")
                   .arg(esc, QRegularExpression::escape(postgresql));
        // The pattern names the first and the last pin and lets .* cover those between them.
        QTest::newRow("no manifest at all")
            << QString() << QString() << 1 << "\\(qt6-base missing, not .*; libxml2 missing, not .*; no recipe hash\\)$";
    }

    void manifestDecidesWhetherTheTarballIsUsed()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        // The row's name becomes the tarball's, with underscores for spaces: "another recipe"
        // gives another_recipe.tar.xz. Rows need distinct names for this reason too, as they share
        // one temporary directory.
        const QString tarball = pack(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                                     file, text);
        QVERIFY(!tarball.isEmpty());
        const Run compared = run({QStringLiteral("--compare"), tarball}, dir.filePath(QStringLiteral("sdk")));
        QCOMPARE(compared.exitCode, exitCode);
        QCOMPARE(compared.out.count(QLatin1Char('\n')), 1); // one line
        // The line must begin with the path of the tarball exactly as it was passed in.
        QVERIFY2(compared.out.startsWith(tarball + QLatin1Char(' ')), qPrintable(compared.out));
        QVERIFY2(QRegularExpression(says).match(compared.out.trimmed()).hasMatch(), qPrintable(compared.out));
    }

    // As CI sees it when the tarball kept beside the project is an older recipe's: the script
    // says why in one line and builds from source; a step that fails there fails the run and
    // is named last. The sources stand in for Debian's (fetched already), and OpenSSL's
    // Configure fails at once.
    void staleTarballBuildsFromSourceAndAFailedStepIsNamed()
    {
        // Work, shared and SDK folders all lie under stale/, apart from the folder the other cases
        // use.
        const QString work = dir.filePath(QStringLiteral("stale/work"));
        const QString shared = dir.filePath(QStringLiteral("stale/shared"));
        // Lays out a source folder, a changelog and a stamp for each of the five pins. The recipe
        // line is skipped because it names no package.
        for (const QString &line : ours.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString package = line.section(QLatin1Char(' '), 0, 0);
            const QString version = line.section(QLatin1Char(' '), 1);
            if (package == QLatin1String("recipe"))
                continue;
            // Drops the part after the last hyphen, the Debian revision: openssl at
            // 3.0.22-1~deb12u2 gives src/openssl-3.0.22. A hyphen within the upstream version
            // would be kept.
            const QString source = work + QStringLiteral("/src/") + package + QLatin1Char('-')
                                   + version.section(QLatin1Char('-'), 0, -2);
            QVERIFY(QDir().mkpath(source + QStringLiteral("/debian")));
            QFile changelog(source + QStringLiteral("/debian/changelog"));
            QVERIFY(changelog.open(QIODevice::WriteOnly));
            // The first line carries the package and its full pinned version, in the layout of a
            // Debian changelog.
            changelog.write(QStringLiteral("%1 (%2) bookworm; urgency=medium\n\n  * A change.\n\n"
                                           " -- A Maintainer <a@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n")
                                .arg(package, version)
                                .toUtf8());
            changelog.close();
            QVERIFY(QDir().mkpath(work + QStringLiteral("/stamps")));
            // An empty file whose name is what counts. Unlike the source folder, it carries the
            // full version with the Debian revision.
            QFile fetched(work + QStringLiteral("/stamps/src-") + package + QLatin1Char('-') + version);
            QVERIFY(fetched.open(QIODevice::WriteOnly));
            if (package == QLatin1String("openssl")) {
                QFile configure(source + QStringLiteral("/Configure"));
                QVERIFY(configure.open(QIODevice::WriteOnly));
                // The message goes to stderr, where the test looks for it afterwards, and exit 1
                // makes the step fail.
                configure.write("#!/bin/sh\necho 'Configure: this stand-in always fails' >&2\nexit 1\n");
                configure.close();
                // A file created through QFile is not executable, so the owner's permission is
                // added for the script to run it.
                QVERIFY(configure.setPermissions(configure.permissions() | QFileDevice::ExeOwner));
            }
        }
        QString olderOpenssl = ours;
        const QString openssl = valueOf(ours, QStringLiteral("openssl"));
        olderOpenssl.replace(QStringLiteral("openssl ") + openssl, QStringLiteral("openssl 3.0.20-1~deb12u2"));
        const QString stale = pack(QStringLiteral("stale_tarball"), QStringLiteral("MANIFEST"), olderOpenssl);
        QVERIFY(!stale.isEmpty());
        QVERIFY(QDir().mkpath(shared));
        // The tarball has to have this exact name in the shared folder, which must exist before
        // the rename.
        QVERIFY(QFile::rename(stale, shared + QStringLiteral("/zav-kez-windows-sdk.tar.xz")));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZAV_SDK_DIR"), dir.filePath(QStringLiteral("stale/sdk")));
        env.insert(QStringLiteral("ZAV_SDK_WORK"), work);
        env.insert(QStringLiteral("ZAV_SDK_SHARED"), shared);
        p.setProcessEnvironment(env);
        // Without arguments the script does its full job, where the other cases stop at --manifest
        // or --compare.
        p.start(kScript, {});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // Split into lines, so that the reason can be counted and the last line compared by
        // itself.
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString all = err.join(QLatin1Char('\n'));
        QVERIFY2(p.exitCode() != 0, qPrintable(all));
        QVERIFY2(out.isEmpty(), qPrintable(out)); // no prefix named for the next stage
        const QRegularExpression why(QStringLiteral("zav-kez-windows-sdk\\.tar\\.xz is not this recipe's \\(openssl "
                                                    "3\\.0\\.20-1~deb12u2, not %1\\): building from source")
                                         .arg(QRegularExpression::escape(openssl)));
        // Exactly one line may give the reason, with the older version and the pinned one both
        // named.
        QCOMPARE(err.filter(why).size(), 1);
        // The failing command's own output has to reach the caller too, since the closing line
        // refers the reader to it.
        QVERIFY2(all.contains(QStringLiteral("this stand-in always fails")), qPrintable(all));
        QCOMPARE(err.last(), QStringLiteral("windows-sdk: the openssl step failed (its output above says why)"));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestWindowsSdkManifest)
#include "test_windows_sdk_manifest.moc"
