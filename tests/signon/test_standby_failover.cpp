// A company on a primary and a streaming standby, both real clusters: the primary on
// 127.0.0.2, the standby (pg_basebackup -R) on 127.0.0.3, the same port, TLS with the run's
// authority. The desktop names them in one server text, by names a stand-in name server
// answers. Which server each step reaches, what a failover looks like to the next step, and
// the lists that must connect nowhere. No windows: the sign-on steps as the window drives them.
#include "credentials/PasswordDigest.h"
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/Statements.h"
#include "diagnostics/Check.h"
#include "signon/SignOnSession.h"
#include "tests/support/ZavDatabases.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <libpq-fe.h>
#include <QThread>


#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

constexpr int ConnectSeconds = 6;
constexpr int ReplySeconds = 8;
constexpr qint64 MarginMs = 1500;
const QString Primary = QStringLiteral("127.0.0.2");
const QString Standby = QStringLiteral("127.0.0.3");
const QString Company = QStringLiteral("firma_a");

// The stand-in name server: two names for the two servers, one that never answers in time,
// and nothing else.
struct NameServer {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    platform::Resolver resolver() const
    {
        return [calls = calls](const std::string &host) {
            ++*calls;
            platform::HostLookupResult result;
            if (host == "zav-stuck")
                QThread::sleep(20); // a name server that does not reply
            if (host == "zav-primary" || host == "zav-standby") {
                result.status = platform::HostLookupResult::Status::Found;
                result.addresses = {host == "zav-primary" ? "127.0.0.2" : "127.0.0.3"};
            } else {
                result.status = platform::HostLookupResult::Status::NotFound;
                result.error = "Name or service not known";
            }
            return result;
        };
    }
};

enum class FirstHost { Silent, Refusing };

// 127.0.0.4 at the cluster's port: a listener the system completes connections for, whose
// program never takes them in or says anything (no event loop runs while a step does); or
// nothing at all, which refuses at once.
class FirstHostStandIn {
public:
    FirstHostStandIn(FirstHost kind, int port)
    {
        if (kind == FirstHost::Refusing)
            return;
        if (!listener_.listen(QHostAddress(QStringLiteral("127.0.0.4")), quint16(port)))
            throw std::runtime_error("cannot listen on 127.0.0.4: " + listener_.errorString().toStdString());
    }

private:
    QTcpServer listener_;
};

config::DeploymentSettings settings(const QString &targetSessionAttrs)
{
    config::DeploymentSettings s;
    s.sslMode = QStringLiteral("verify-full");
    s.channelBinding = QStringLiteral("require");
    s.sslRootCert = PgCluster::instance().caFile();
    s.connectTimeoutSeconds = ConnectSeconds;
    s.replyTimeoutSeconds = ReplySeconds;
    s.targetSessionAttrs = targetSessionAttrs;
    return s;
}

struct Desktop {
    explicit Desktop(const QString &targetSessionAttrs, const NameServer &names = NameServer())
        : session(settings(targetSessionAttrs))
    {
        session.setResolver(names.resolver());
    }
    signon::ServerStepOutcome serverStep(const QString &serverText)
    {
        session.vServerIP = serverText;
        session.vServerPort = PgCluster::instance().port();
        return session.openCompanyList(QStringLiteral("o"), ZavDatabases::serverUserPassword());
    }
    signon::OperatorVerdict operatorStep()
    {
        session.vUser = QStringLiteral("ana");
        return session.signOnOperator(QStringLiteral("pa"));
    }
    signon::SignOnSession session;
};

QString serverAddress(db::PgConnection &connection)
{
    const db::PgResultPtr result = connection.exec("select host(inet_server_addr())", {});
    return QString::fromUtf8(db::pq().PQgetvalue(result.get(), 0, 0));
}

// Waits until the standby has replayed what makes the query give the value.
bool replayedOnStandby(const QString &database, const QString &sql, const QString &expected)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        try {
            if (PgCluster::instance().scalarAt(Standby, database, sql) == expected)
                return true;
        } catch (const std::runtime_error &) {
            // the database may not be there yet
        }
        QThread::msleep(50);
    }
    return false;
}

qsizetype connectionsLogged()
{
    const QString marker = QStringLiteral("connection received: host=");
    return PgCluster::instance().serverLog().count(marker) + PgCluster::instance().standbyLog().count(marker);
}

QString rateDocument()
{
    QFile file(QStringLiteral(ZAV_TEST_DATA_DIR "/nbrfxrates.xml"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no rate document among the test data");
    return QString::fromUtf8(file.readAll());
}

QString failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const db::DbError &error) {
        return error.message();
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(FirstHost)

class TestStandbyFailover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Here, or (under Wine) where the cluster was started outside.
        PgCluster::servePrimary();
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(Company, QStringLiteral("Alfa SA"), QStringLiteral("o"));
        PgCluster::instance().startStandby();
    }

    void init()
    {
        if (!PgCluster::instance().running())
            return;
        ZavDatabases::freshCompany(Company);
        ZavDatabases::addOperator(Company, QStringLiteral("ana"), QStringLiteral("pa"), {QStringLiteral("Vorm")});
        QVERIFY(replayedOnStandby(Company, QStringLiteral("select count(*) from emitent"), QStringLiteral("1")));
    }

    // The standby first, read-write asked: both steps, the rate document and a password
    // change land on the primary; the change reaches the standby by replication.
    void readWriteReachesThePrimary()
    {
        Desktop desktop(QStringLiteral("read-write"));
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-standby,zav-primary")),
                 signon::ServerStepOutcome::CompanyListOpened);
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Primary);
        QCOMPARE(desktop.session.dsSchemaName->recordCount(), 1);
        QCOMPARE(desktop.operatorStep().outcome, signon::OperatorVerdict::Outcome::SignedOn);
        QCOMPARE(serverAddress(desktop.session.con_ZAV), Primary);
        // The modules are handed the server text as it was typed.
        QCOMPARE(desktop.session.signedOn()->server, QStringLiteral("zav-standby,zav-primary"));

        desktop.session.handOverRates(rateDocument());
        QCOMPARE(PgCluster::instance().scalar(Company, QStringLiteral("select count(*) from curs_bnr_primit")),
                 QStringLiteral("1"));

        // The password change as its window makes it, on the company connection.
        const auto row = db::statements::makeOperatorRowQuery(&desktop.session.con_ZAV);
        row->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        row->Open();
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(QStringLiteral("nou")));
        row->Post();
        QVERIFY(replayedOnStandby(Company, QStringLiteral("select operator_parola_sha from emitent where emitent = 'ana'"),
                                  credentials::PasswordDigest(QStringLiteral("nou"))));
    }

    // libpq's default: the first host that answers serves, standby or not, and a write
    // there fails as it would for any client.
    void anyTakesTheFirstHost()
    {
        Desktop desktop(QStringLiteral("any"));
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-standby,zav-primary")),
                 signon::ServerStepOutcome::CompanyListOpened);
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Standby);
        // o_login records every call: on a standby it cannot.
        const QString failure = failureOf([&] { desktop.operatorStep(); });
        QVERIFY2(failure.contains(QStringLiteral("read-only transaction")), qPrintable(failure));
        QCOMPARE(serverAddress(desktop.session.con_ZAV), Standby);
    }

    // Each of libpq's kinds picks its server from the list, as libpq would.
    void eachKindPicksItsServer_data()
    {
        QTest::addColumn<QString>("targetSessionAttrs");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("reached");
        QTest::newRow("primary") << QStringLiteral("primary") << QStringLiteral("zav-standby,zav-primary") << Primary;
        QTest::newRow("standby") << QStringLiteral("standby") << QStringLiteral("zav-primary,zav-standby") << Standby;
        QTest::newRow("read-only") << QStringLiteral("read-only") << QStringLiteral("zav-primary,zav-standby") << Standby;
        QTest::newRow("prefer-standby") << QStringLiteral("prefer-standby") << QStringLiteral("zav-primary,zav-standby")
                                        << Standby;
        // No standby named: the primary, on the second round.
        QTest::newRow("prefer-standby, primary only") << QStringLiteral("prefer-standby") << QStringLiteral("zav-primary")
                                                      << Primary;
    }
    void eachKindPicksItsServer()
    {
        QFETCH(QString, targetSessionAttrs);
        QFETCH(QString, server);
        QFETCH(QString, reached);
        Desktop desktop(targetSessionAttrs);
        QCOMPARE(desktop.serverStep(server), signon::ServerStepOutcome::CompanyListOpened);
        QCOMPARE(serverAddress(desktop.session.con_KEZ), reached);
        // The operator step lands on the same server: o_login records the call, which a
        // standby cannot.
        bool signedOn = false;
        const QString failure = failureOf(
            [&] { signedOn = desktop.operatorStep().outcome == signon::OperatorVerdict::Outcome::SignedOn; });
        QCOMPARE(signedOn, reached == Primary);
        if (reached == Standby)
            QVERIFY2(failure.contains(QStringLiteral("read-only transaction")), qPrintable(failure));
    }

    // When every address is the wrong kind, the box says so for each.
    void noServerOfTheKindAsked()
    {
        Desktop desktop(QStringLiteral("read-write"));
        const QString failure = failureOf([&] { desktop.serverStep(QStringLiteral("zav-standby")); });
        QVERIFY2(failure.contains(QStringLiteral("connection to server at \"zav-standby\" (127.0.0.3), port %1 failed: ")
                                      .arg(PgCluster::instance().port())),
                 qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("session is read-only"))
                     || failure.contains(QStringLiteral("server is in hot standby mode")),
                 qPrintable(failure));
        QVERIFY(!desktop.session.con_KEZ.isConnected());
    }

    // A first host that never answers costs its share of the time; one that refuses costs
    // nothing; the primary serves either way.
    void firstHostDown_data()
    {
        QTest::addColumn<FirstHost>("first");
        QTest::addColumn<qint64>("atLeastMs");
        QTest::addColumn<qint64>("atMostMs");
        const qint64 share = ConnectSeconds * 1000 / 2;
        QTest::newRow("silent") << FirstHost::Silent << share - 100 << share + MarginMs;
        QTest::newRow("refusing") << FirstHost::Refusing << qint64(0) << MarginMs;
    }
    void firstHostDown()
    {
        QFETCH(FirstHost, first);
        QFETCH(qint64, atLeastMs);
        QFETCH(qint64, atMostMs);
        const FirstHostStandIn standIn(first, PgCluster::instance().port());
        Desktop desktop(QStringLiteral("read-write"));
        QElapsedTimer took;
        took.start();
        QCOMPARE(desktop.serverStep(QStringLiteral("127.0.0.4, zav-primary")), signon::ServerStepOutcome::CompanyListOpened);
        const qint64 elapsed = took.elapsed();
        QVERIFY2(elapsed >= atLeastMs && elapsed <= atMostMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Primary);
    }

    // A name whose look-up never ends is passed over within its share.
    void nameNeverAnswered()
    {
        NameServer names;
        Desktop desktop(QStringLiteral("read-write"), names);
        QElapsedTimer took;
        took.start();
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-stuck,zav-primary")), signon::ServerStepOutcome::CompanyListOpened);
        const qint64 elapsed = took.elapsed();
        QVERIFY2(elapsed >= ConnectSeconds * 1000 / 2 - 100 && elapsed <= ConnectSeconds * 1000 + MarginMs,
                 qPrintable(QString::number(elapsed)));
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Primary);
        QCOMPARE(names.calls->load(), 2); // once per name for both connections of the step
    }

    // Lists libpq would read otherwise: the box says why, nothing is looked up and neither
    // server sees a connection.
    void badListsConnectNowhere_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty entry") << QStringLiteral("zav-primary,,zav-standby") << QStringLiteral("an empty entry");
        QTest::newRow("trailing comma") << QStringLiteral("zav-primary,") << QStringLiteral("an empty entry");
        QTest::newRow("host:port") << QStringLiteral("zav-standby,zav-primary:%1").arg(PgCluster::instance().port())
                                   << QStringLiteral("with a port");
        QTest::newRow("socket folder") << QStringLiteral("zav-primary,%1").arg(PgCluster::instance().directory())
                                       << QStringLiteral("local socket folder");
    }
    void badListsConnectNowhere()
    {
        QFETCH(QString, server);
        QFETCH(QString, why);
        NameServer names;
        Desktop desktop(QStringLiteral("read-write"), names);
        const qsizetype before = connectionsLogged();
        QVERIFY(before > 0); // the logs can be read, and name the connections made so far
        const QString failure = failureOf([&] { desktop.serverStep(server); });
        QVERIFY2(failure.contains(why), qPrintable(failure));
        QVERIFY(!desktop.session.con_KEZ.isConnected());
        QCOMPARE(names.calls->load(), 0);
        QThread::msleep(300); // what the servers would log of a connection has been written
        QCOMPARE(connectionsLogged(), before);
    }

    // A server shutting down refuses new sessions with 57P03, as one starting up does during
    // a failover: it did not serve, and the next host is tried, as libpq would.
    void serverShuttingDownIsPassedOver()
    {
        if (PgCluster::instance().external())
            QSKIP("the standby is stopped and started where it runs, on the Linux side");
        // A session of its own keeps the standby's smart stop from ending.
        const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=postgres user=postgres password=%3 "
                                                   "sslmode=verify-full sslrootcert=%4")
                                        .arg(Standby, QString::number(PgCluster::instance().port()),
                                             PgCluster::instance().superPassword(), PgCluster::instance().caFile())
                                        .toUtf8();
        PGconn *holding = PQconnectdb(conninfo.constData());
        // However the case ends, the standby runs again for the cases after it.
        struct Restart {
            PGconn *&session;
            ~Restart()
            {
                PQfinish(session);
                session = nullptr;
                PgCluster::instance().startStandby();
            }
        } restart{holding};
        QCOMPARE(PQstatus(holding), CONNECTION_OK);
        PgCluster::instance().beginStandbySmartStop();
        bool refusing = false;
        for (int i = 0; i < 100 && !refusing; ++i) {
            PGconn *probe = PQconnectdb(conninfo.constData());
            refusing = QString::fromUtf8(PQerrorMessage(probe)).contains(QStringLiteral("shutting down"));
            PQfinish(probe);
            if (!refusing)
                QThread::msleep(50);
        }
        QVERIFY2(refusing, "the standby does not say it is shutting down");

        Desktop desktop(QStringLiteral("any"));
        const QString failure = failureOf([&] {
            QCOMPARE(desktop.serverStep(QStringLiteral("zav-standby,zav-primary")),
                     signon::ServerStepOutcome::CompanyListOpened);
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Primary);
    }

    // The administrator's check of a desktop with the list: one block per address, its TLS
    // and its role, and a warning while a standby may serve the sign-on.
    void checkShowsEachAddress_data()
    {
        QTest::addColumn<QString>("targetSessionAttrs");
        QTest::addColumn<bool>("warned");
        QTest::newRow("any") << QStringLiteral("any") << true;
        QTest::newRow("read-write") << QStringLiteral("read-write") << false;
    }
    void checkShowsEachAddress()
    {
        QFETCH(QString, targetSessionAttrs);
        QFETCH(bool, warned);
        QTemporaryDir folder;
        const QString ini = folder.filePath(QStringLiteral("ZAV_KEZ.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[database]\nsslmode=verify-full\nchannel_binding=require\nsslrootcert=%1\n"
                                  "connect_timeout=%2\ntarget_session_attrs=%3\n")
                       .arg(PgCluster::instance().caFile(), QString::number(ConnectSeconds), targetSessionAttrs)
                       .toUtf8());
        file.close();
        qputenv(config::ConfigFileVariable, ini.toLocal8Bit());
        const QString port = QString::number(PgCluster::instance().port());
        const diagnostics::CheckReport report = diagnostics::runCheck({Standby + u',' + Primary + u':' + port, QString()});
        qunsetenv(config::ConfigFileVariable);
        QStringList lines;
        for (const diagnostics::CheckLine &line : report.lines())
            lines << diagnostics::CheckReport::statusWord(line.status) + u' ' + line.topic + QStringLiteral(": ") + line.reason;
        const QString all = lines.join(u'\n');
        qInfo().noquote() << "the report:\n" + all;
        for (const auto &[address, role] : {std::pair{Standby, QStringLiteral("standby (in_hot_standby is on)")},
                                            std::pair{Primary, QStringLiteral("primary (in_hot_standby is off)")}}) {
            const QString block = QStringLiteral("server: address %1, port %2:\nreached\nTLS: TLSv1.").arg(address, port);
            QVERIFY2(all.contains(block), qPrintable(all));
            QVERIFY2(all.contains(QStringLiteral("%1, port %2:\nreached\nTLS: ").arg(address, port))
                         && all.section(block, 1).section(u'\n', 1, 1).startsWith(QStringLiteral("role: ") + role),
                     qPrintable(all));
        }
        QCOMPARE(all.contains(QStringLiteral("several hosts are named and target_session_attrs is \"%1\"")
                                  .arg(targetSessionAttrs)),
                 warned);
        QVERIFY2(all.contains(QStringLiteral("connected as zav to zav_kez")), qPrintable(all));
    }

    // The primary dies mid-step and the standby is promoted: the step in flight ends in an
    // error within its reply time-out, and the next server step in the same desktop finds
    // the new primary within the connect time-out, whether it is listed first or after the
    // dead one.
    void failover()
    {
        if (PgCluster::instance().external())
            QSKIP("the primary is stopped and the standby promoted where they run, on the Linux side");
        Desktop desktop(QStringLiteral("read-write"));
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-standby,zav-primary")),
                 signon::ServerStepOutcome::CompanyListOpened);
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Primary);
        ZavDatabases::makeLoginSleep(Company);

        QElapsedTimer inFlight;
        inFlight.start();
        std::future<QString> operatorStep = std::async(std::launch::async, [&] {
            return failureOf([&] { desktop.operatorStep(); });
        });
        // Until o_login is running on the primary.
        QElapsedTimer waited;
        waited.start();
        while (PgCluster::instance().scalar(QStringLiteral("postgres"),
                                            QStringLiteral("select count(*) from pg_stat_activity where query like "
                                                           "'%o_login(%' and state = 'active' and backend_type = "
                                                           "'client backend' and pid <> pg_backend_pid()"))
               != u"1") {
            QVERIFY2(waited.elapsed() < 10000, "o_login did not start on the primary");
            QThread::msleep(50);
        }
        PgCluster::instance().stopImmediately();
        QVERIFY(operatorStep.wait_for(std::chrono::seconds(ReplySeconds + 2)) == std::future_status::ready);
        const QString failure = operatorStep.get();
        QVERIFY2(!failure.isEmpty(), "the step in flight did not fail");
        QVERIFY2(inFlight.elapsed() < ReplySeconds * 1000 + MarginMs, qPrintable(QString::number(inFlight.elapsed())));

        PgCluster::instance().promoteStandby();
        QElapsedTimer next;
        next.start();
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-standby,zav-primary")),
                 signon::ServerStepOutcome::CompanyListOpened);
        QVERIFY2(next.elapsed() < ConnectSeconds * 1000 + MarginMs, qPrintable(QString::number(next.elapsed())));
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Standby);
        const db::PgResultPtr role = desktop.session.con_KEZ.exec("select pg_is_in_recovery()::text", {});
        QCOMPARE(QString::fromUtf8(db::pq().PQgetvalue(role.get(), 0, 0)), QStringLiteral("false"));

        // With the dead server first, the walk passes it over for the new primary.
        next.restart();
        QCOMPARE(desktop.serverStep(QStringLiteral("zav-primary,zav-standby")),
                 signon::ServerStepOutcome::CompanyListOpened);
        QVERIFY2(next.elapsed() < ConnectSeconds * 1000 + MarginMs, qPrintable(QString::number(next.elapsed())));
        QCOMPARE(serverAddress(desktop.session.con_KEZ), Standby);
    }
};

QTEST_MAIN(TestStandbyFailover)
#include "test_standby_failover.moc"
