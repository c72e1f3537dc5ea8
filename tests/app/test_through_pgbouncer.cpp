// The whole program through PgBouncer in transaction pooling, as a firm with many desktops
// deploys it. The bouncer keeps one server connection per database and role, so every
// client of a database runs on that one backend in turn: whatever a statement left behind
// in its session would be met by the next client.
#include "credentials/PasswordDigest.h"
#include "signon/SignOnSession.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/PgBouncer.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <libpq-fe.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using testsupport::HttpsFeedServer;
using testsupport::PgBouncer;
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kSecondUser = QStringLiteral("o2");
const QString kSecondUserPassword = QStringLiteral("o2-parola-9T");

QStringList applications(const db::PgQuery &list)
{
    QStringList names;
    for (int row = 0; row < list.recordCount(); ++row)
        names << list.valueAt(row, 0).value_or(QString());
    names.sort();
    return names;
}

int socketOption(int socket, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(socket, level, option, &value, &length) != 0)
        return -1;
    return value;
}

} // namespace

class TestThroughPgBouncer : public QObject {
    Q_OBJECT

    std::unique_ptr<PgBouncer> bouncer;
    std::unique_ptr<HttpsFeedServer> feed;

    config::DeploymentSettings settings() const { return settingsFor(*bouncer); }
    config::DeploymentSettings settingsFor(const PgBouncer &bouncer) const
    {
        config::DeploymentSettings s = SignOnWindow::withFeed({}, feed->hostPort(), feed->caFile());
        s.serverPresets = {bouncer.host()};
        // The desktops check the bouncer's certificate; the bouncer offers no channel
        // binding, so it cannot be required.
        s.sslMode = QStringLiteral("verify-full");
        s.sslRootCert = bouncer.certificateFile();
        s.channelBinding = QStringLiteral("prefer");
        return s;
    }

    QString bouncerPort() const { return QString::number(bouncer->port()); }

    // Log1 and Log2 through the bouncer; the operator step must let ana in silently.
    void signOn(SignOnWindow &w)
    {
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), bouncerPort());
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("pa"));
    }

    // The server's backends of the Service account in a company database doing o_login.
    static QString loginCallsRunning(const QString &company)
    {
        return PgCluster::instance().scalar(
            QStringLiteral("postgres"), QStringLiteral("select count(*) from pg_stat_activity where usename = 'zav' and "
                                                       "datname = %1 and state = 'active' and query like '%o_login%'")
                                            .arg(ZavDatabases::literal(company)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PgCluster &cluster = ZavDatabases::prepare();
        cluster.exec(QStringLiteral("postgres"), QStringLiteral("create role %1 login password %2")
                                                     .arg(kSecondUser, ZavDatabases::literal(kSecondUserPassword)));
        cluster.exec(QStringLiteral("postgres"), QStringLiteral("create extension if not exists pg_stat_statements"));
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), kSecondUser);

        PgBouncer::Options options;
        options.defaultPoolSize = 1;
        options.maxClientConn = 50;
        bouncer = std::make_unique<PgBouncer>(cluster, options);

        // The Service account's password for the bouncer's port, as a desktop's file holds it.
        const QString passFile = cluster.directory() + QStringLiteral("/pgpass-bouncer");
        QFile file(passFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("127.0.0.1:%1:*:zav:%2\n").arg(bouncerPort(), ZavDatabases::serviceAccountPassword()).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", passFile.toLocal8Bit());

        feed = std::make_unique<HttpsFeedServer>();
        feed->setBody(HttpsFeedServer::sampleDocument());
    }

    void cleanupTestCase()
    {
        feed.reset();
        bouncer.reset();
    }

    void init()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::freshCompany(QStringLiteral("firma_b"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("pa"), {QStringLiteral("Vorm")});
        ZavDatabases::addOperator(QStringLiteral("firma_b"), QStringLiteral("ion"), QStringLiteral("pi"), {QStringLiteral("Pelvan")});
        ZavDatabases::addOperator(QStringLiteral("firma_b"), QStringLiteral("mia"), QStringLiteral("pm"), {QStringLiteral("Salarii")});
    }

    void wholeSignOnRunsThroughTheBouncer()
    {
        PgCluster &cluster = PgCluster::instance();
        cluster.exec(QStringLiteral("postgres"), QStringLiteral("select pg_stat_statements_reset()"));
        ZavDatabases::setLoginOutcome(QStringLiteral("firma_a"), true, true, QVariant(), 12);
        SignOnWindow w(settings());
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), bouncerPort());
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 2);

        w.operatorStep(QStringLiteral("ana"), QStringLiteral("pa"));
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Parola mai este valabila inca 12 zile.")});
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(applications(*w.frmKEZ->session().dsEmitentMenuzav), QStringList{QStringLiteral("Vorm")});
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 1);
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 1);

        // Both links end at the bouncer: its certificate was checked (the server has another,
        // if any), and the keepalives and user time-out are set on the desktop's own socket.
        for (const db::PgConnection *connection : {&w.frmKEZ->session().con_KEZ, &w.frmKEZ->session().con_ZAV}) {
            QVERIFY(connection->isConnected());
            QCOMPARE(PQsslInUse(connection->handle()), 1);
            const int socket = PQsocket(connection->handle());
            QCOMPARE(socketOption(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
            QCOMPARE(socketOption(socket, IPPROTO_TCP, TCP_KEEPIDLE), 10);
            QCOMPARE(socketOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
        }

        // The server saw nothing that lives on in a session: no SET, PREPARE, temporary
        // table, cursor or LISTEN. (The hand-over's set_config shows with its arguments
        // made placeholders; that its bound ends with the call is checked on the pooled
        // backend by rateHandOverBoundHoldsForItsCallAlone.) Six statements in all.
        const QStringList statements = cluster.column(
            QStringLiteral("postgres"),
            QStringLiteral("select query from pg_stat_statements where userid = 'zav'::regrole order by query"));
        QVERIFY2(statements.size() == 6, qPrintable(statements.join(u'\n')));
        static const QRegularExpression sessionState(
            QStringLiteral("^\\s*(set|reset|prepare|deallocate|discard|listen|declare|create\\s+temp)\\b"),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString &statement : statements)
            QVERIFY2(!sessionState.match(statement).hasMatch(), qPrintable(statement));
    }

    void refusedLoginOnTheServerPage_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << QStringLiteral("o") << QStringLiteral("gresit");
        QTest::newRow("another user's password") << QStringLiteral("o") << kSecondUserPassword;
        QTest::newRow("unknown user") << QStringLiteral("nimeni") << QStringLiteral("gresit");
        QTest::newRow("empty password") << QStringLiteral("o") << QString();
    }
    void refusedLoginOnTheServerPage()
    {
        // The bouncer refuses a password in its own words and code, not the server's: still
        // the program's notice, not an error box.
        QFETCH(QString, user);
        QFETCH(QString, password);
        SignOnWindow w(settings());
        w.serverStep(user, password, bouncerPort());
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        QVERIFY(w.notices.errors().isEmpty());
        QVERIFY(!w.visiblePages().contains(QStringLiteral("FirmeDisponibile")));
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
    }

    void channelBindingCannotBeRequiredThroughTheBouncer()
    {
        // PgBouncer 1.18 offers clients SCRAM without channel binding only; a desktop that
        // requires it is refused before any password is sent.
        config::DeploymentSettings s = settings();
        s.channelBinding = QStringLiteral("require");
        SignOnWindow w(s);
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), bouncerPort());
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("channel binding is required")),
                 qPrintable(w.notices.errors().first()));
        QVERIFY(!w.visiblePages().contains(QStringLiteral("FirmeDisponibile")));
    }

    void unreachableServerBehindTheBouncerIsNoPasswordRefusal()
    {
        // The bouncer checks the password itself and then finds no server behind it. Its
        // error carries the code it also gives a refused password; it must still read as an
        // error, not as a wrong password.
        PgCluster &cluster = PgCluster::instance();
        PgBouncer::Options options;
        options.extraSettings = {QStringLiteral("client_login_timeout = 3")};
        const PgBouncer alone(cluster, options);
        const QString port = QString::number(alone.port());
        QFile file(QString::fromLocal8Bit(qgetenv("PGPASSFILE")));
        QVERIFY(file.open(QIODevice::Append));
        file.write(QStringLiteral("127.0.0.1:%1:*:zav:%2\n").arg(port, ZavDatabases::serviceAccountPassword()).toUtf8());
        file.close();
        SignOnWindow w(settingsFor(alone));
        cluster.stop();
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), port);
        cluster.start();
        QVERIFY2(w.notices.messages().isEmpty(), qPrintable(w.notices.messages().join(u'|')));
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("server down")), qPrintable(w.notices.errors().first()));
        QVERIFY(!w.visiblePages().contains(QStringLiteral("FirmeDisponibile")));
    }

    void passwordChangeIsWrittenThroughTheBouncer()
    {
        SignOnWindow w(settings());
        signOn(w);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        w.frmKEZ->cxButton1->click();
        TfrmParola &p = *w.frmKEZ->passwordWindow();
        p.cxTextEdit1->setText(QStringLiteral("pa"));
        p.cxTextEdit2->setText(QStringLiteral("Noua 2"));
        p.cxTextEdit3->setText(QStringLiteral("Noua 2"));
        w.notices.clear();
        p.cxButton1->click();
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        QVERIFY(w.notices.errors().isEmpty());
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"),
                                              QStringLiteral("select operator_parola_sha from emitent where emitent = 'ana'")),
                 credentials::PasswordDigest(QStringLiteral("Noua 2")));

        w.notices.clear();
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("pa"));
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("Datele de logare nu sunt corecte!")});
        w.notices.clear();
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("Noua 2"));
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    void rateHandOverBoundHoldsForItsCallAlone()
    {
        // Another session holds a lock the stored function needs.
        PgCluster &cluster = PgCluster::instance();
        const QByteArray port = QByteArray::number(cluster.port());
        const QByteArray password = cluster.superPassword().toUtf8();
        const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char *values[] = {"127.0.0.1", port.constData(), "firma_a", "postgres", password.constData(), nullptr};
        PGconn *holder = PQconnectdbParams(keys, values, 0);
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, "begin; lock table curs_bnr_primit in exclusive mode"));

        config::DeploymentSettings bounded = settings();
        bounded.rateImportTimeoutSeconds = 1;
        SignOnWindow w(bounded);
        signOn(w);
        PQclear(PQexec(holder, "rollback"));
        PQfinish(holder);
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 0);

        // The company's one pooled backend runs the next statement, a desktop's or another's:
        // the bound ended with its transaction, and nothing was left open.
        QCOMPARE(ZavDatabases::currentSetting(w.frmKEZ->session().con_ZAV, QStringLiteral("statement_timeout")),
                 QStringLiteral("0"));
        QCOMPARE(cluster.scalar(QStringLiteral("postgres"),
                                QStringLiteral("select count(*) from pg_stat_activity where usename = 'zav' "
                                               "and state like 'idle in transaction%'")),
                 QStringLiteral("0"));
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("pa"));
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 1);
    }

    void unansweredStatementIsCancelledThroughTheBouncer()
    {
        ZavDatabases::makeLoginSleep(QStringLiteral("firma_a"));
        config::DeploymentSettings s = settings();
        s.replyTimeoutSeconds = 1;
        SignOnWindow w(s);
        signOn(w);
        QCOMPARE(w.notices.errors(),
                 QStringList{QStringLiteral("con_ZAV: the server did not answer in time; the statement was cancelled and "
                                            "the connection closed.")});
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        // The bouncer passed the request on to the backend running the call: it stops, and
        // the pool's one backend is free for the next press.
        QTRY_COMPARE_WITH_TIMEOUT(loginCallsRunning(QStringLiteral("firma_a")), QStringLiteral("0"), 10000);

        ZavDatabases::restoreLogin(QStringLiteral("firma_a"));
        w.notices.clear();
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("pa"));
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    void twoDesktopsAtOnceKeepToThemselves()
    {
        // Two desktops, each on a thread of its own, sign on again and again to the same
        // company through the same pooled backends, with different users and operators. One
        // hands the rate document over with its time bound each time; the other looks at the
        // statement time-out where its statements run.
        struct Desktop {
            QString user;
            QString userPassword;
            QStringList companies;
            int companyRow;
            QString operatorName;
            QString operatorPassword;
            QStringList applications;
            bool handsOverRates;
        };
        const Desktop desktops[] = {
            {QStringLiteral("o"), ZavDatabases::serverUserPassword(), {QStringLiteral("Alfa SA"), QStringLiteral("Beta SRL")}, 1,
             QStringLiteral("ion"), QStringLiteral("pi"), {QStringLiteral("Pelvan")}, true},
            {kSecondUser, kSecondUserPassword, {QStringLiteral("Beta SRL")}, 0, QStringLiteral("mia"), QStringLiteral("pm"),
             {QStringLiteral("Salarii")}, false},
        };
        constexpr int Rounds = 12;
        const config::DeploymentSettings s = settings();
        const QString document = QString::fromUtf8(HttpsFeedServer::sampleDocument());
        std::mutex mutex;
        QStringList failures;
        auto run = [&](const Desktop &desktop) {
            auto fail = [&](const QString &what) {
                const std::lock_guard lock(mutex);
                failures << desktop.user + QStringLiteral(": ") + what;
            };
            try {
                signon::SignOnSession session(s);
                session.vServerIP = bouncer->host();
                session.vServerPort = bouncer->port();
                for (int round = 0; round < Rounds; ++round) {
                    if (session.openCompanyList(desktop.user, desktop.userPassword) != signon::ServerStepOutcome::CompanyListOpened)
                        return fail(QStringLiteral("password refused"));
                    QStringList companies;
                    for (int row = 0; row < session.dsSchemaName->recordCount(); ++row)
                        companies << session.dsSchemaName->valueAt(row, session.dsSchemaName->fieldIndex(QStringLiteral("firma"))).value_or(QString());
                    if (companies != desktop.companies)
                        return fail(QStringLiteral("companies ") + companies.join(u','));
                    session.dsSchemaName->setCurrentRow(desktop.companyRow);
                    session.vUser = desktop.operatorName;
                    const signon::OperatorVerdict verdict = session.signOnOperator(desktop.operatorPassword);
                    if (verdict.outcome != signon::OperatorVerdict::Outcome::SignedOn || !verdict.notice.isEmpty())
                        return fail(QStringLiteral("not signed on: ") + verdict.notice);
                    session.openApplicationsList();
                    if (applications(*session.dsEmitentMenuzav) != desktop.applications)
                        return fail(QStringLiteral("applications ") + applications(*session.dsEmitentMenuzav).join(u','));
                    if (session.signedOn()->operatorName != desktop.operatorName)
                        return fail(QStringLiteral("signed on as ") + session.signedOn()->operatorName);
                    if (desktop.handsOverRates)
                        session.handOverRates(document);
                    else if (const QString timeout = ZavDatabases::currentSetting(session.con_ZAV, QStringLiteral("statement_timeout"));
                             timeout != u"0")
                        return fail(QStringLiteral("statement_timeout ") + timeout);
                }
            } catch (const std::exception &error) {
                fail(QString::fromUtf8(error.what()));
            }
        };
        std::thread first(run, std::cref(desktops[0]));
        std::thread second(run, std::cref(desktops[1]));
        first.join();
        second.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_b")).size(), Rounds);
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_b")), 2 * Rounds);
    }
};

QTEST_MAIN(TestThroughPgBouncer)
#include "test_through_pgbouncer.moc"
