// Sign-on with libpq's connection variables and a service file all pointing elsewhere: every
// connection still goes where the program's own values say, and the program never changes
// the process environment (other threads read it at the same time). Links no widgets, so
// that the sanitizer run can take it.
#include "db/DbError.h"
#include "db/LibPq.h"
#include "signon/SignOnSession.h"
#include "tests/support/ZavDatabases.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <thread>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// Where each variable and the service would send a connection: nowhere a connection can be
// made, or a role, database or setting the checks below tell apart.
constexpr const char *LeakedOptions = "-c zav.leaked=environment";
// Used both as the section name in the file and as the value of PGSERVICE; libpq finds the section
// only if the two agree.
constexpr const char *ServiceName = "zav_elsewhere";

// Most entries would send a connection to the wrong place or role. The application name is
// different: the program's own values leave it open, so the tests expect it to come through, which
// proves that the service file really was read. The leaked setting says "service" here and
// "environment" in PGOPTIONS, so a failure shows its source.
QString serviceFileText()
{
    return QStringLiteral("[%1]\n"
                          "host=/nonexistent/socket/folder\n"
                          "hostaddr=127.0.0.3\n"
                          "port=1\n"
                          "user=postgres\n"
                          "dbname=postgres\n"
                          "options=-c zav.leaked=service\n"
                          "application_name=zav-from-service\n")
        .arg(QLatin1String(ServiceName));
}

// Names for the reader thread to look up. Some are not set by this test and may be absent, so the
// reader has to accept a null result.
const char *const WatchedVariables[] = {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGSERVICE",
                                        "PGOPTIONS", "PGSERVICEFILE", "RES_OPTIONS", "LOCALDOMAIN", "KRB5CCNAME", "HOME"};

// What the server says about the session at the other end of an open connection.
QString whereItWent(db::PgConnection &connection)
{
    // The fields are database, role, server address, port, leaked setting and application name. A
    // setting that was never made gives a dash instead of an error. concat_ws skips nulls, so a
    // connection over a Unix socket, which has no address or port, would give a shorter text and
    // fail the comparison.
    const db::PgResultPtr result = connection.exec(
        "select concat_ws('|', current_database(), current_user, inet_server_addr(), inet_server_port(), "
        "coalesce(current_setting('zav.leaked', true), '-'), current_setting('application_name'))",
        {});
    return QString::fromUtf8(db::pq().PQgetvalue(result.get(), 0, 0));
}

} // namespace

// The folder belongs to the test object, so the service file stays on disk until all sessions are
// finished; QTemporaryDir then removes it.
class TestConnectionEnvironment : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private Q_SLOTS:
    void initTestCase()
    {
        // The databases are prepared before the misleading variables are set further down.
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("pa"),
                                  {QStringLiteral("Vorm")});

        QVERIFY(folder.isValid());
        QFile services(folder.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write(serviceFileText().toUtf8());
        // Closing writes the buffered text out, so that libpq finds the complete file.
        services.close();

        // Set while only this thread runs, before any connection.
        qputenv("PGHOST", "/nonexistent/socket/folder");
        qputenv("PGHOSTADDR", "127.0.0.3");
        qputenv("PGPORT", "1");
        qputenv("PGUSER", "postgres");
        qputenv("PGDATABASE", "postgres");
        qputenv("PGOPTIONS", LeakedOptions);
        qputenv("PGSERVICE", ServiceName);
        // Points libpq at the file just written instead of a service file in the user's home
        // folder.
        qputenv("PGSERVICEFILE", services.fileName().toLocal8Bit());
    }

    // Two desktops sign on again and again while a third thread reads the environment.
    void twoThreadsSignOnWhileTheEnvironmentIsRead()
    {
        const QString host = PgCluster::instance().host();
        const int port = PgCluster::instance().port();
        // The dash says that neither source of options got through. The last field does come from
        // the service file, since libpq takes from a service what the caller did not give.
        const QString expectedKez =
            QStringLiteral("zav_kez|zav|%1|%2|-|zav-from-service").arg(host).arg(port);
        const QString expectedZav =
            QStringLiteral("firma_a|zav|%1|%2|-|zav-from-service").arg(host).arg(port);

        // The flag ends the reader, and the counter shows afterwards that it found values. Both
        // are atomic because two threads touch them.
        std::atomic<bool> done{false};
        std::atomic<long long> reads{0};
        // Reads without pause for as long as the sign-ons run. A change to the environment by the
        // program would then be a data race, which a thread sanitizer can report.
        std::thread reader([&] {
            while (!done.load()) {
                for (const char *name : WatchedVariables) {
                    if (const char *value = std::getenv(name))
                        reads += value[0] != '\0' ? 1 : 0;
                }
            }
        });

        // Rounds 0, 5 and 10 try an empty password, so 3 of the 15 are refused and 12 go on to a
        // full sign-on.
        constexpr int Rounds = 15;
        // Each thread writes only its own record, and the main thread reads them after the joins,
        // so no lock is needed.
        struct Desktop {
            QStringList failures;
            int signOns = 0;
        };
        Desktop desktops[2];
        // Failures are gathered as text rather than checked on the spot, because a Qt Test check
        // would only return from this lambda, in a thread that is not the test's own. One session
        // serves all rounds, so each round connects again over what the last one left.
        auto run = [&](Desktop &desktop) {
            config::DeploymentSettings settings;
            settings.serverPresets = {host};
            signon::SignOnSession session(settings);
            for (int round = 0; round < Rounds; ++round) {
                try {
                    session.vServerIP = host;
                    session.vServerPort = port;
                    // Now and then a refused password first: the check's own connection.
                    const QString typed = round % 5 == 0 ? QString() : ZavDatabases::serverUserPassword();
                    // Uses the address and port set just above, so both must be assigned first.
                    const signon::ServerStepOutcome outcome = session.openCompanyList(QStringLiteral("o"), typed);
                    const signon::ServerStepOutcome expected = typed.isEmpty()
                                                                   ? signon::ServerStepOutcome::PasswordRefused
                                                                   : signon::ServerStepOutcome::CompanyListOpened;
                    if (outcome != expected) {
                        desktop.failures << QStringLiteral("round %1: server step ended %2").arg(round).arg(int(outcome));
                        continue;
                    }
                    if (typed.isEmpty())
                        continue;
                    // Asks the server where the connection ended up, instead of relying on what
                    // the session believes.
                    if (const QString kez = whereItWent(session.con_KEZ); kez != expectedKez)
                        desktop.failures << QStringLiteral("round %1: con_KEZ went to %2").arg(round).arg(kez);
                    // The operator step takes the name from the session and only the password as
                    // an argument.
                    session.vUser = QStringLiteral("ana");
                    const signon::OperatorVerdict verdict = session.signOnOperator(QStringLiteral("pa"));
                    if (verdict.outcome != signon::OperatorVerdict::Outcome::SignedOn) {
                        desktop.failures << QStringLiteral("round %1: operator step refused: %2").arg(round).arg(verdict.notice);
                        continue;
                    }
                    session.openApplicationsList();
                    if (const QString zav = whereItWent(session.con_ZAV); zav != expectedZav)
                        desktop.failures << QStringLiteral("round %1: con_ZAV went to %2").arg(round).arg(zav);
                    // Reached only when both steps succeeded; a wrong destination is still
                    // recorded as a failure above.
                    ++desktop.signOns;
                } catch (const db::DbError &error) {
                    // An exception that left the thread would end the whole program, so it becomes
                    // a failure line and the next round goes on.
                    desktop.failures << QStringLiteral("round %1: %2").arg(round).arg(error.message());
                } catch (const std::exception &error) {
                    desktop.failures << QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(error.what()));
                }
            }
        };
        std::thread first([&] { run(desktops[0]); });
        std::thread second([&] { run(desktops[1]); });
        // The sign-on threads are joined before the reader is told to stop, so the environment is
        // read during all of their work. No check may come earlier: returning with a thread still
        // joinable would terminate the program.
        first.join();
        second.join();
        done = true;
        reader.join();

        for (const Desktop &desktop : desktops) {
            QVERIFY2(desktop.failures.isEmpty(), qPrintable(desktop.failures.join(u'\n')));
            // 15 - 15 / 5 = 12. This catches a thread that skipped rounds without recording a
            // failure.
            QCOMPARE(desktop.signOns, Rounds - Rounds / 5);
        }
        // Without this the test could pass although the reader never saw a value.
        QVERIFY(reads.load() > 0);

        // Every variable is still as it was set.
        QCOMPARE(qgetenv("PGHOST"), QByteArray("/nonexistent/socket/folder"));
        QCOMPARE(qgetenv("PGHOSTADDR"), QByteArray("127.0.0.3"));
        QCOMPARE(qgetenv("PGPORT"), QByteArray("1"));
        QCOMPARE(qgetenv("PGUSER"), QByteArray("postgres"));
        QCOMPARE(qgetenv("PGDATABASE"), QByteArray("postgres"));
        QCOMPARE(qgetenv("PGOPTIONS"), QByteArray(LeakedOptions));
        QCOMPARE(qgetenv("PGSERVICE"), QByteArray(ServiceName));
    }
};

QTEST_MAIN(TestConnectionEnvironment)
#include "test_connection_environment.moc"
