// Where the shipped OpenSSL looks for its configuration. libpq loads OpenSSL's configuration
// file whenever it starts TLS, so that file must sit where only administrators can write: the
// Common Files folder of Program Files. An openssl.cnf that would make every TLS connection
// fail (it asks for FIPS-approved algorithms, which no provider loaded here offers) is put in
// the folders that earlier builds of the SDK looked in, and in the current folder: the
// sign-on over TLS still succeeds. The same file named by OPENSSL_CONF does stop TLS, so the
// file would be felt wherever OpenSSL read it.
//
// OpenSSL reads its configuration once in a process: the case of OPENSSL_CONF runs as an
// entry of its own (test_openssl_config_named_file).
#include "KnownFolder.h"
#include "signon/SignOnSession.h"
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <stdexcept>

using testsupport::knownFolder;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// Asks for FIPS-approved algorithms only: with no FIPS provider, TLS cannot even hash.
const QByteArray kHostileConfig = "openssl_conf = zav_hostile\n"
                                  "[zav_hostile]\n"
                                  "alg_section = zav_hostile_algorithms\n"
                                  "[zav_hostile_algorithms]\n"
                                  "default_properties = fips=yes\n";

bool tlsStarted = false;

// The folder inside OpenSSL_version's text, e.g. OPENSSLDIR: "C:/Program Files/Common Files/SSL".
QString quotedFolder(int which)
{
    const QString text = QString::fromUtf8(OpenSSL_version(which));
    const qsizetype first = text.indexOf(QLatin1Char('"'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('"'));
    return first >= 0 && last > first ? QDir::fromNativeSeparators(text.mid(first + 1, last - first - 1)) : text;
}

struct Placed {
    QString file;
    QString createdFolder; // the outermost folder this test made for the file, else empty
};

// The files placed, removed (with the folders made for them) when it goes, whatever the case's
// outcome: an exception ends QtTest's run without its cleanup functions.
struct PlacedFiles {
    QList<Placed> files;
    ~PlacedFiles()
    {
        for (const Placed &p : std::as_const(files)) {
            QFile::remove(p.file);
            if (!p.createdFolder.isEmpty())
                QDir(p.createdFolder).removeRecursively();
        }
    }
};

// Writes the configuration as <folder>/openssl.cnf, making the folder if need be.
Placed place(const QString &folder)
{
    Placed placed{folder + QStringLiteral("/openssl.cnf"), QString()};
    QString outermost;
    for (QDir d(folder); !d.exists(); d.setPath(QFileInfo(d.path()).path()))
        outermost = d.path();
    if (!outermost.isEmpty()) {
        if (!QDir().mkpath(folder))
            return {};
        placed.createdFolder = outermost;
    }
    if (QFile::exists(placed.file))
        return {}; // someone's own: left alone
    QFile out(placed.file);
    if (!out.open(QIODevice::WriteOnly) || out.write(kHostileConfig) != kHostileConfig.size())
        return {};
    return placed;
}

} // namespace

class TestOpensslConfig : public QObject {
    Q_OBJECT

    static void signOnOverTls()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("pa"), {QStringLiteral("Vorm")});

        config::DeploymentSettings settings;
        settings.serverPresets = {PgCluster::instance().host()};
        const db::ConnectionSecurity hardened = ZavDatabases::hardenedSecurity();
        settings.sslMode = hardened.sslMode;
        settings.channelBinding = hardened.channelBinding;
        settings.sslRootCert = hardened.sslRootCert;
        signon::SignOnSession session(settings);
        session.vServerIP = PgCluster::instance().host();
        session.vServerPort = PgCluster::instance().port();
        QCOMPARE(session.openCompanyList(QStringLiteral("o"), ZavDatabases::serverUserPassword()),
                 signon::ServerStepOutcome::CompanyListOpened);
        session.vUser = QStringLiteral("ana");
        QCOMPARE(session.signOnOperator(QStringLiteral("pa")).outcome, signon::OperatorVerdict::Outcome::SignedOn);
        QVERIFY(PQsslInUse(session.con_ZAV.handle()));
        QCOMPARE(QString::fromUtf8(PQsslAttribute(session.con_ZAV.handle(), "library")), QStringLiteral("OpenSSL"));
    }

private Q_SLOTS:
    void foldersAreAdministratorsOnly_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("folder");
        const QString common = knownFolder(FOLDERID_ProgramFilesCommon);
        QTest::newRow("configuration") << int(OPENSSL_DIR) << common + QStringLiteral("/SSL");
        QTest::newRow("engines") << int(OPENSSL_ENGINES_DIR) << common + QStringLiteral("/SSL/engines-3");
        QTest::newRow("providers") << int(OPENSSL_MODULES_DIR) << common + QStringLiteral("/SSL/ossl-modules");
    }

    void foldersAreAdministratorsOnly()
    {
        QFETCH(int, which);
        QFETCH(QString, folder);
        QVERIFY2(folder.size() > 3 && folder.at(1) == QLatin1Char(':'), qPrintable(folder)); // on a drive
        QCOMPARE(quotedFolder(which).toLower(), folder.toLower());
    }

    void configInUsersFoldersChangesNothing()
    {
        // Where the earlier SDKs' OpenSSL looked (a folder under the current drive's root), and
        // the current folder.
        const QStringList folders = QString::fromUtf8(ZAV_EARLIER_OPENSSL_DIRS).split(QLatin1Char('|'), Qt::SkipEmptyParts)
                                    << QDir::currentPath();
        PlacedFiles placed;
        for (const QString &folder : folders) {
            const Placed p = place(folder);
            if (p.file.isEmpty())
                QFAIL(qPrintable(QStringLiteral("openssl.cnf could not be written in %1 (or one is there)").arg(folder)));
            placed.files << p;
        }

        tlsStarted = true;
        try {
            signOnOverTls();
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("the sign-on over TLS failed: %1").arg(QString::fromUtf8(e.what()))));
        }
    }

    // Run alone (its own entry): the file named by OPENSSL_CONF is read, and TLS then fails.
    void configNamedByOpensslConfStopsTls()
    {
        if (tlsStarted)
            QSKIP("OpenSSL has read its configuration in this process already: run this case alone");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PlacedFiles placed;
        placed.files << place(dir.path());
        const Placed &p = placed.files.first();
        QVERIFY(!p.file.isEmpty());
        qputenv("OPENSSL_CONF", QDir::toNativeSeparators(p.file).toUtf8());

        const db::ConnectionSecurity hardened = ZavDatabases::hardenedSecurity();
        const QByteArray options = QStringLiteral("host=%1 port=%2 dbname=postgres user=postgres sslmode=%3 sslrootcert='%4' "
                                                  "connect_timeout=10")
                                       .arg(PgCluster::instance().host(), QString::number(PgCluster::instance().port()),
                                            hardened.sslMode, hardened.sslRootCert)
                                       .toUtf8();
        PGconn *link = PQconnectdb(options.constData());
        const QString message = QString::fromUtf8(PQerrorMessage(link));
        const ConnStatusType status = PQstatus(link);
        PQfinish(link);
        qunsetenv("OPENSSL_CONF");
        qInfo("libpq: %s", qPrintable(message.trimmed()));
        QCOMPARE(status, CONNECTION_BAD);
        // Refused in TLS, before any password is asked.
        QVERIFY2(message.contains(QStringLiteral("SSL")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("password")), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestOpensslConfig)
#include "test_openssl_config.moc"
