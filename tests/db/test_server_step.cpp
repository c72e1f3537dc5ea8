// Connecting to a server name with several addresses, some of them silent: each address has
// its share of the connection time, the next one is tried, and of two connections opened
// together only the one whose socket is ready takes a step. The silent addresses are
// listeners on other loopback addresses at the cluster's port: one whose queue is full, so
// that a connect is never answered (a lost SYN, a full listen queue), and one that lets the
// system take the connection in and then says nothing.
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/LoginCheck.h"
#include "db/PgConnection.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/ZavDatabases.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

constexpr int TimeoutSeconds = 8;
constexpr qint64 MarginMs = 1500;

enum class Silence { ConnectUnanswered, AcceptedSilent, Refused };

int socketTo(const char *address, int port, sockaddr_in &where)
{
    where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(port));
    inet_pton(AF_INET, address, &where.sin_addr);
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// An address at the cluster's port that never answers as a server would.
class SilentAddress {
public:
    SilentAddress(const char *address, int port, Silence silence)
    {
        if (silence == Silence::Refused)
            return; // nothing listens there
        sockaddr_in where{};
        listener_ = socketTo(address, port, where);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
            throw std::runtime_error("cannot bind a silent listener");
        const bool full = silence == Silence::ConnectUnanswered;
        if (::listen(listener_, full ? 0 : 16) != 0)
            throw std::runtime_error("cannot listen");
        if (!full)
            return;
        // Fill the queue, never accepting: later connects get no answer at all.
        for (int i = 0; i < 2; ++i) {
            sockaddr_in to{};
            const int filler = socketTo(address, port, to);
            fcntl(filler, F_SETFL, fcntl(filler, F_GETFL) | O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr *>(&to), sizeof to);
            fillers_.push_back(filler);
            if (i == 0) {
                pollfd fd{filler, POLLOUT, 0};
                ::poll(&fd, 1, 1000);
            }
        }
    }
    ~SilentAddress()
    {
        for (const int filler : fillers_)
            ::close(filler);
        if (listener_ >= 0)
            ::close(listener_);
    }
    SilentAddress(const SilentAddress &) = delete;
    SilentAddress &operator=(const SilentAddress &) = delete;

private:
    int listener_ = -1;
    std::vector<int> fillers_;
};

platform::Resolver resolvingTo(std::vector<std::string> addresses, std::atomic<int> *calls = nullptr)
{
    return [addresses, calls](const std::string &) {
        if (calls)
            ++*calls;
        platform::HostLookupResult result;
        result.status = platform::HostLookupResult::Status::Found;
        result.addresses = addresses;
        return result;
    };
}

// The management database as the program reaches it, by the name the certificate names.
void pointAtLocalhost(db::PgConnection &connection)
{
    ZavDatabases::pointAt(connection, QStringLiteral("zav_kez"));
    connection.setServer(QStringLiteral("localhost"));
    connection.setConnectTimeout(TimeoutSeconds);
}

QString serverAddress(db::PgConnection &connection)
{
    const db::PgResultPtr result = connection.exec("select host(inet_server_addr())", {});
    return QString::fromUtf8(db::pq().PQgetvalue(result.get(), 0, 0));
}

// Opens as the program's Open() does, with the look-up given.
void openWith(db::PgConnection &connection, db::PgConnection::ServerLookup &lookup)
{
    connection.beginOpen(&lookup);
    while (connection.isOpening()) {
        if (!db::PgConnection::waitForOpening({&connection}).empty())
            connection.advanceOpen();
    }
}

} // namespace

Q_DECLARE_METATYPE(Silence)

class TestServerStep : public QObject {
    Q_OBJECT
    int port = 0;

private Q_SLOTS:
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        port = PgCluster::instance().port();
    }

    void silentFirstAddressLeavesTimeForTheNext_data()
    {
        QTest::addColumn<Silence>("silence");
        QTest::addColumn<qint64>("atLeastMs"); // the first address's share, when it is waited out
        QTest::newRow("connect never answered") << Silence::ConnectUnanswered << qint64(TimeoutSeconds * 1000 / 2 - 100);
        QTest::newRow("taken in, then nothing said") << Silence::AcceptedSilent << qint64(TimeoutSeconds * 1000 / 2 - 100);
        QTest::newRow("refused") << Silence::Refused << qint64(0);
    }
    void silentFirstAddressLeavesTimeForTheNext()
    {
        QFETCH(Silence, silence);
        QFETCH(qint64, atLeastMs);
        const SilentAddress first("127.0.0.2", port, silence);
        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAtLocalhost(con);
        db::PgConnection::ServerLookup lookup;
        lookup.resolver = resolvingTo({"127.0.0.2", "127.0.0.1"});
        QElapsedTimer took;
        took.start();
        try {
            openWith(con, lookup);
        } catch (const db::DbError &error) {
            QFAIL(qPrintable(error.message()));
        }
        const qint64 elapsed = took.elapsed();
        QVERIFY2(elapsed >= atLeastMs && elapsed < TimeoutSeconds * 1000 + MarginMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(serverAddress(con), QStringLiteral("127.0.0.1"));
    }

    // The first address answers at once and then is slow (its TLS handshake held longer than
    // its share): once the server has answered, the attempt keeps the whole time left, so
    // the connection is made there, though the next address would only refuse.
    void answeredAddressKeepsTheTimeLeft()
    {
        testsupport::FaultRelay relay(port);
        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAtLocalhost(con);
        con.setPort(relay.port());
        con.setPassword(ZavDatabases::serviceAccountPassword()); // the password file names the cluster's port
        // Frames: the SSL request, the server's 'S', then the client's first TLS record.
        const int heldMs = TimeoutSeconds * 1000 / 2 + 1000;
        relay.arm(testsupport::FaultRelay::Fault::Stall, 1, 2, heldMs);
        db::PgConnection::ServerLookup lookup;
        lookup.resolver = resolvingTo({"127.0.0.1", "127.0.0.3"});
        QElapsedTimer took;
        took.start();
        try {
            openWith(con, lookup);
        } catch (const db::DbError &error) {
            QFAIL(qPrintable(error.message()));
        }
        QVERIFY(relay.struck());
        QVERIFY2(took.elapsed() >= heldMs - 100, qPrintable(QString::number(took.elapsed())));
        QVERIFY(con.isConnected());
        QCOMPARE(serverAddress(con), QStringLiteral("127.0.0.1"));
        con.Close();
        relay.settle();
    }

    void everyAddressSilentEndsAtTheDeadline()
    {
        const SilentAddress first("127.0.0.2", port, Silence::ConnectUnanswered);
        const SilentAddress second("127.0.0.3", port, Silence::AcceptedSilent);
        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAtLocalhost(con);
        db::PgConnection::ServerLookup lookup;
        lookup.resolver = resolvingTo({"127.0.0.2", "127.0.0.3"});
        QElapsedTimer took;
        took.start();
        QString message;
        try {
            openWith(con, lookup);
        } catch (const db::DbError &error) {
            message = error.message();
        }
        const qint64 elapsed = took.elapsed();
        QVERIFY2(elapsed >= TimeoutSeconds * 1000 - 100 && elapsed < TimeoutSeconds * 1000 + MarginMs,
                 qPrintable(QString::number(elapsed)));
        QCOMPARE(message, QStringLiteral("connection to server at \"localhost\" (127.0.0.2), port %1 failed: timeout expired\n"
                                         "connection to server at \"localhost\" (127.0.0.3), port %1 failed: timeout expired")
                              .arg(port));
        QVERIFY(!con.isOpening());
        QVERIFY(!con.isConnected());
    }

    // The server step's pair: the check's name has a silent first address, while the
    // management connection beside it makes progress at once. The check is stepped only
    // when its own socket is ready or its share is up, and reaches the next address.
    void pairWithOneSilentAddress_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << ZavDatabases::serverUserPassword() << true;
        QTest::newRow("wrong password") << QStringLiteral("gresit") << false;
    }
    void pairWithOneSilentAddress()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        const SilentAddress first("127.0.0.2", port, Silence::ConnectUnanswered);
        db::PgConnection alongside(QStringLiteral("con_KEZ"));
        ZavDatabases::pointAt(alongside, QStringLiteral("zav_kez")); // 127.0.0.1: no look-up
        alongside.setConnectTimeout(TimeoutSeconds);
        const db::LoginTarget target{.server = QStringLiteral("localhost"),
                                     .port = port,
                                     .database = QStringLiteral("zav_kez"),
                                     .user = QStringLiteral("o"),
                                     .password = password,
                                     .security = ZavDatabases::hardenedSecurity(),
                                     .connectTimeoutSeconds = TimeoutSeconds,
                                     .resolver = resolvingTo({"127.0.0.2", "127.0.0.1"}),
                                     .targetSessionAttrs = QStringLiteral("any")};
        QElapsedTimer took;
        took.start();
        bool result = !accepted;
        try {
            result = db::loginAccepted(target, &alongside);
        } catch (const db::DbError &error) {
            QFAIL(qPrintable(error.message()));
        }
        const qint64 elapsed = took.elapsed();
        QCOMPARE(result, accepted);
        QVERIFY2(elapsed >= TimeoutSeconds * 1000 / 2 - 100 && elapsed < TimeoutSeconds * 1000 + MarginMs,
                 qPrintable(QString::number(elapsed)));
        QCOMPARE(alongside.isConnected(), accepted);
        if (accepted)
            QCOMPARE(serverAddress(alongside), QStringLiteral("127.0.0.1"));
    }

    // Both connections of the step name the same server: it is looked up once, and the
    // second connection's time counts from that look-up too.
    void nameLookedUpOncePerStep()
    {
        std::atomic<int> calls{0};
        db::PgConnection alongside(QStringLiteral("con_KEZ"));
        pointAtLocalhost(alongside);
        db::LoginTarget target{.server = QStringLiteral("localhost"),
                               .port = port,
                               .database = QStringLiteral("zav_kez"),
                               .user = QStringLiteral("o"),
                               .password = ZavDatabases::serverUserPassword(),
                               .security = ZavDatabases::hardenedSecurity(),
                               .connectTimeoutSeconds = TimeoutSeconds,
                               .resolver = resolvingTo({"127.0.0.1"}, &calls),
                               .targetSessionAttrs = QStringLiteral("any")};
        QVERIFY(db::loginAccepted(target, &alongside));
        QCOMPARE(calls.load(), 1);
        QVERIFY(alongside.isConnected());
        QCOMPARE(serverAddress(alongside), QStringLiteral("127.0.0.1"));

        // A slow name server is still asked only once in the step.
        alongside.Close();
        target.resolver = [&](const std::string &host) {
            QThread::msleep(1500);
            return resolvingTo({"127.0.0.1"}, &calls)(host);
        };
        QVERIFY(db::loginAccepted(target, &alongside));
        QCOMPARE(calls.load(), 2);
        QVERIFY(alongside.isConnected());
    }

    // Channel binding is waived for the password check only with no password typed and the
    // certificate checked against the server's name; everything else is passed as set.
    void loginCheckWaivesChannelBindingOnlyForSingleSignOn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<QByteArray>("pgSslMode");
        QTest::addColumn<QByteArray>("serviceSslMode"); // a service of PGSERVICE with this sslmode
        QTest::addColumn<QString>("channelBinding");
        QTest::addColumn<QString>("expected");
        const QByteArray none;
        QTest::newRow("empty, verify-full") << QString() << "verify-full" << none << none << "require" << "prefer";
        QTest::newRow("empty, verify-full from PGSSLMODE") << QString() << "" << QByteArray("verify-full") << none
                                                          << "require" << "prefer";
        QTest::newRow("empty, verify-full over PGSSLMODE=require") << QString() << "verify-full" << QByteArray("require")
                                                                  << none << "require" << "prefer";
        QTest::newRow("empty, verify-ca") << QString() << "verify-ca" << none << none << "require" << "require";
        QTest::newRow("empty, require") << QString() << "require" << none << none << "require" << "require";
        QTest::newRow("empty, require over PGSSLMODE=verify-full") << QString() << "require" << QByteArray("verify-full")
                                                                  << none << "require" << "require";
        QTest::newRow("empty, libpq's default") << QString() << "" << none << none << "require" << "require";
        // libpq takes a service's value before its environment's.
        QTest::newRow("empty, a service's require over PGSSLMODE=verify-full")
            << QString() << "" << QByteArray("verify-full") << QByteArray("require") << "require" << "require";
        QTest::newRow("empty, verify-full from a service") << QString() << "" << none << QByteArray("verify-full")
                                                          << "require" << "prefer";
        QTest::newRow("typed, verify-full") << "secret" << "verify-full" << none << none << "require" << "require";
        QTest::newRow("a blank is a password") << " " << "verify-full" << none << none << "require" << "require";
    }
    void loginCheckWaivesChannelBindingOnlyForSingleSignOn()
    {
        QFETCH(QString, password);
        QFETCH(QString, sslMode);
        QFETCH(QByteArray, pgSslMode);
        QFETCH(QByteArray, serviceSslMode);
        QFETCH(QString, channelBinding);
        QFETCH(QString, expected);
        if (pgSslMode.isEmpty())
            qunsetenv("PGSSLMODE");
        else
            qputenv("PGSSLMODE", pgSslMode);
        QTemporaryDir services;
        if (!serviceSslMode.isEmpty()) {
            QVERIFY(services.isValid());
            QFile file(services.filePath(QStringLiteral("pg_service.conf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[zavsso]\nsslmode=" + serviceSslMode + "\n");
            file.close();
            qputenv("PGSERVICEFILE", QFile::encodeName(file.fileName()));
            qputenv("PGSERVICE", "zavsso");
        }
        const db::ConnectionSecurity configured{sslMode, channelBinding, QStringLiteral("/ca.pem"), QStringLiteral("disable")};
        const db::ConnectionSecurity used = db::loginCheckSecurity(configured, password);
        qunsetenv("PGSSLMODE");
        qunsetenv("PGSERVICEFILE");
        qunsetenv("PGSERVICE");
        QCOMPARE(used.channelBinding, expected);
        QCOMPARE(used.sslMode, configured.sslMode);
        QCOMPARE(used.sslRootCert, configured.sslRootCert);
        QCOMPARE(used.gssEncMode, configured.gssEncMode);
    }
};

QTEST_MAIN(TestServerStep)
#include "test_server_step.moc"
