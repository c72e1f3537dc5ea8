/*
 * Checks the shared PostgreSQL test cluster from the client side, through libpq and plain sockets
 * instead of its own helpers where possible. The login tests use the instance living in this
 * process and look at both accepted and refused connections. The shutdown tests cannot do that,
 * since the cluster has to outlive neither its program nor a signal, so they run a separate probe
 * program. The probe prints its data directory and then its port, and the tests look for both
 * after it has gone.
 */
#include "tests/support/PgCluster.h"

#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <libpq-fe.h>

using testsupport::PgCluster;

namespace {

// Makes one login attempt and keeps only its outcome. The passfile entry points away from the
// user's own password file, so libpq cannot take a password from there when the given one is
// empty.
ConnStatusType connectAs(const QString &user, const QString &password, int port)
{
    // Named locals, because the arrays below hold bare pointers into these buffers until the
    // connect call returns.
    const QByteArray portText = QByteArray::number(port);
    const QByteArray u = user.toUtf8();
    const QByteArray p = password.toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", "password", "passfile", nullptr};
    const char *values[] = {"127.0.0.1", portText.constData(), "postgres", u.constData(), p.constData(), "/nonexistent/pgpass", nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    // Read before PQfinish, which must run even after a failed attempt because it frees the
    // connection object.
    const ConnStatusType status = PQstatus(conn);
    PQfinish(conn);
    return status;
}

// True once a TCP connection is made within one second; a refusal or a timeout both give false.
bool portOpen(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(1000);
}

} // namespace

class TestPgCluster : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acceptsOnlyTheRightScramPassword()
    {
        PgCluster &cluster = PgCluster::instance();
        QCOMPARE(connectAs(QStringLiteral("postgres"), cluster.superPassword(), cluster.port()), CONNECTION_OK);
        // The near miss matters: a server that let everyone in would pass the check above as well.
        QCOMPARE(connectAs(QStringLiteral("postgres"), cluster.superPassword() + QStringLiteral("x"), cluster.port()),
                 CONNECTION_BAD);
        QCOMPARE(cluster.scalar(QStringLiteral("postgres"), QStringLiteral("show password_encryption")),
                 QStringLiteral("scram-sha-256"));
        // The number carries the major version first, so 150004 gives "15".
        QCOMPARE(cluster.scalar(QStringLiteral("postgres"), QStringLiteral("show server_version_num")).left(2),
                 QStringLiteral("15"));
    }

    void takesLoginsOverVerifiedTlsOnly_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("refusal"); // empty: the login succeeds, over TLS
        // verify-full also matches the host against the certificate, so these two rows need it to
        // cover both the address and the name.
        QTest::newRow("verify-full by address") << "verify-full" << "127.0.0.1" << true << QString();
        QTest::newRow("verify-full by name") << "verify-full" << "localhost" << true << QString();
        // Here the server turns the client away; in the next row the client rejects the server's
        // certificate.
        QTest::newRow("no TLS") << "disable" << "127.0.0.1" << true << "no encryption";
        QTest::newRow("an authority not trusted") << "verify-full" << "127.0.0.1" << false << "certificate verify failed";
    }
    void takesLoginsOverVerifiedTlsOnly()
    {
        QFETCH(QString, sslmode);
        QFETCH(QString, host);
        QFETCH(bool, withCa);
        QFETCH(QString, refusal);
        PgCluster &cluster = PgCluster::instance();
        const QByteArray portText = QByteArray::number(cluster.port());
        const QByteArray password = cluster.superPassword().toUtf8();
        const QByteArray mode = sslmode.toUtf8();
        const QByteArray hostName = host.toUtf8();
        // Without the run's authority, the system's authorities (which do not hold it).
        const QByteArray ca = withCa ? cluster.caFile().toLocal8Bit() : QByteArrayLiteral("/etc/ssl/certs/ca-certificates.crt");
        const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "sslrootcert", nullptr};
        const char *values[] = {hostName.constData(), portText.constData(), "postgres", "postgres",
                                password.constData(), mode.constData(), ca.constData(), nullptr};
        PGconn *conn = PQconnectdbParams(keys, values, 0);
        // Copied now, since libpq's text belongs to the connection and goes with PQfinish.
        const QString message = QString::fromUtf8(PQerrorMessage(conn));
        if (!refusal.isEmpty()) {
            QCOMPARE(PQstatus(conn), CONNECTION_BAD);
            PQfinish(conn);
            QVERIFY2(message.contains(refusal), qPrintable(message));
            return;
        }
        QVERIFY2(PQstatus(conn) == CONNECTION_OK, qPrintable(message));
        // Asks the server about this very session. The cast to text yields "true", where a plain
        // boolean would arrive as "t".
        PGresult *result = PQexec(conn, "select ssl::text from pg_stat_ssl where pid = pg_backend_pid()");
        const QString ssl = QString::fromUtf8(PQgetvalue(result, 0, 0));
        PQclear(result);
        PQfinish(conn);
        QCOMPARE(ssl, QStringLiteral("true"));
    }

    void isStoppedAndRemovedWhenTheProgramEnds()
    {
        QProcess probe;
        probe.start(QStringLiteral(PG_CLUSTER_PROBE), {});
        QVERIFY(probe.waitForFinished(120000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n');
        // Output of "dir\nport\n" splits into three parts, the last one empty, hence at least two.
        QVERIFY(lines.size() >= 2);
        QVERIFY(!QDir(lines[0]).exists());
        QVERIFY(!portOpen(lines[1].toInt()));
    }

    void isStoppedAndRemovedWhenTheProgramIsInterrupted()
    {
        QProcess probe;
        probe.start(QStringLiteral(PG_CLUSTER_PROBE), {QStringLiteral("--wait")});
        QVERIFY(probe.waitForReadyRead(120000));
        // The first read may bring only part of the output. Peeking leaves the bytes in the
        // buffer, so the full read below still gets both lines.
        QTRY_VERIFY_WITH_TIMEOUT(probe.canReadLine() && QString::fromLocal8Bit(probe.peek(4096)).count(u'\n') >= 2, 10000);
        const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n');
        const QString directory = lines[0];
        const int port = lines[1].toInt();
        // Without proof that both exist before the signal, their absence afterwards would show
        // nothing.
        QVERIFY(QDir(directory).exists());
        QVERIFY(portOpen(port));
        probe.terminate(); // SIGTERM
        QVERIFY(probe.waitForFinished(10000));
        // Polled, because the probe's exit alone does not tell that the server and its directory
        // are already gone.
        QTRY_VERIFY_WITH_TIMEOUT(!portOpen(port), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(directory).exists(), 15000);
    }
};

QTEST_GUILESS_MAIN(TestPgCluster)
#include "test_pg_cluster.moc"
