// The fault suite: the whole sign-on, the password change and the rate hand-over run
// through a relay that breaks the link at one point of the conversation, every point in
// turn, in each of three ways. Each case must end in an error box or in the step's own
// outcome within the step's deadline, leave nothing half-written in either database, and
// the same attempt without the fault must then succeed.
#include "app/TfrmParola.h"
#include "credentials/PasswordDigest.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>
#include <libpq-fe.h>

using testsupport::FaultRelay;
using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

Q_DECLARE_METATYPE(FaultRelay::Fault)

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("Parola 1");
const QString kNewPassword = QStringLiteral("Parola 2");
const QString kFirma = QStringLiteral("firma_a");

// Small bounds keep the suite quick: every wait of the program ends within a second, the
// rate hand-over within its own bound (the server's second, and five more for the answer).
constexpr int ConnectTimeout = 1;
constexpr int ReplyTimeout = 1;
constexpr int RateImportTimeout = 1;
constexpr int RateWaitSeconds = RateImportTimeout + 5;
// A step meets one fault, so at most one of its waits runs out: the longest is its bound.
constexpr int StepWaitSeconds = std::max(ConnectTimeout, ReplyTimeout);
// What a busy two-core machine may add to a deadline before the box shows: far below the
// hours a dead link would take without the deadlines.
constexpr qint64 MarginMs = 5000;
// A stall holds the data this much longer than the wait it outlasts.
constexpr int StallBeyondMs = 200;

QString faultName(FaultRelay::Fault fault)
{
    switch (fault) {
    case FaultRelay::Fault::Drop:
        return QStringLiteral("dropped");
    case FaultRelay::Fault::Reset:
        return QStringLiteral("reset");
    case FaultRelay::Fault::Stall:
        return QStringLiteral("stalled");
    case FaultRelay::Fault::None:
        break;
    }
    return QStringLiteral("none");
}

QString describe(const FaultRelay::Frame &frame)
{
    return (frame.fromClient ? QStringLiteral("program's ") : QStringLiteral("server's ")) + frame.kind;
}

// Where a conversation can be broken: a frame of a link, the step it belongs to, and
// whether that step still waits for the server on that link from this frame on.
struct Point {
    int link = 0;
    int frame = 0;
    int step = 0;
    bool stepWaits = false;
    QString what;
};

// The frames of a clean run, with the counts taken after each step, made into points.
std::vector<Point> pointsOf(const std::vector<std::vector<FaultRelay::Frame>> &frames,
                            const std::vector<std::vector<int>> &countsAfterStep, int firstStep = 0)
{
    std::vector<Point> points;
    for (size_t link = 0; link < frames.size(); ++link) {
        for (size_t n = 0; n < frames[link].size(); ++n) {
            Point point;
            point.link = int(link) + 1;
            point.frame = int(n);
            point.what = describe(frames[link][n]);
            int stepEnd = 0;
            for (size_t step = 0; step < countsAfterStep.size(); ++step) {
                const int count = link < countsAfterStep[step].size() ? countsAfterStep[step][link] : 0;
                if (int(n) < count) {
                    point.step = int(step);
                    stepEnd = count;
                    break;
                }
            }
            for (int later = int(n); later < stepEnd; ++later) {
                if (!frames[link][size_t(later)].fromClient)
                    point.stepWaits = true;
            }
            if (point.step >= firstStep)
                points.push_back(point);
        }
    }
    return points;
}

std::vector<int> countsOf(const std::vector<std::vector<FaultRelay::Frame>> &frames)
{
    std::vector<int> counts;
    for (const auto &link : frames)
        counts.push_back(int(link.size()));
    return counts;
}

// One superuser session on the company database for every look the checks take, kept
// open: a case looks many times, and a new TLS session each time would cost more than the
// case.
PGconn *adminSession()
{
    static PGconn *session = nullptr;
    if (!session) {
        const PgCluster &cluster = PgCluster::instance();
        const QByteArray port = QByteArray::number(cluster.port());
        const QByteArray password = cluster.superPassword().toUtf8();
        const QByteArray database = kFirma.toUtf8();
        const QByteArray ca = cluster.caFile().toLocal8Bit();
        const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "sslrootcert", nullptr};
        const char *values[] = {"127.0.0.1", port.constData(), database.constData(), "postgres", password.constData(),
                                "verify-full", ca.constData(), nullptr};
        session = PQconnectdbParams(keys, values, 0);
        if (PQstatus(session) != CONNECTION_OK)
            qFatal("no superuser session: %s", PQerrorMessage(session));
    }
    return session;
}

int count(const char *sql)
{
    PGresult *result = PQexec(adminSession(), sql);
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qFatal("%s: %s", sql, PQresultErrorMessage(result));
    const int value = QByteArray(PQgetvalue(result, 0, 0)).toInt();
    PQclear(result);
    return value;
}

int loginCalls() { return count("select count(*) from login_calls"); }
int documents() { return count("select count(*) from curs_bnr_primit"); }

// What a person reads in the box: libpq's or the program's sentences, each once, without
// libpq's indents; never markup or an empty box.
bool readable(const QString &text)
{
    if (text.size() < 10 || text.contains(u'<') || text.contains(u'\t') || text.contains(u'\0'))
        return false;
    const QStringList lines = text.split(u'\n');
    return QSet<QString>(lines.begin(), lines.end()).size() == lines.size();
}

// Whether the condition holds within ten seconds; looked at often, since a case waits for
// it several times.
template <typename Condition>
bool soon(Condition &&condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 10000)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The box says what happened: a link that went quiet ran out of time, a reset link was
// lost; in a sentence a person can read.
bool tellsOf(FaultRelay::Fault fault, const QString &text)
{
    if (!readable(text))
        return false;
    if (fault == FaultRelay::Fault::Reset) {
        return text.contains(QStringLiteral("server closed the connection unexpectedly"))
               || text.contains(QStringLiteral("Connection reset by peer")) || text.contains(QStringLiteral("EOF detected"));
    }
    return text.contains(QStringLiteral("timeout expired")) || text.contains(QStringLiteral("did not answer in time"));
}

} // namespace

class TestLinkFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<FaultRelay> relay;
    std::unique_ptr<HttpsFeedServer> feed;
    QStringList boxesSeen; // every distinct error text, for the log

    config::DeploymentSettings settings(bool withFeed = false) const
    {
        config::DeploymentSettings s = SignOnWindow::defaultSettings();
        s.connectTimeoutSeconds = ConnectTimeout;
        s.replyTimeoutSeconds = ReplyTimeout;
        s.rateImportTimeoutSeconds = RateImportTimeout;
        if (withFeed) {
            s.feedHost = feed->hostPort();
            s.feedCaFile = feed->caFile();
            s.feedConnectTimeoutSeconds = 5;
            s.feedTransferTimeoutSeconds = 5;
        }
        return s;
    }
    QString relayPort() const { return QString::number(relay->port()); }

    // The server step and the company page's OK, through the relay.
    void serverStep(SignOnWindow &w) { w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), relayPort()); }

    // The whole sign-on without a fault; it must succeed.
    void signOnCleanly(SignOnWindow &w)
    {
        relay->arm();
        serverStep(w);
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kPassword);
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    // Until the server has ended the sessions of every link the relay no longer holds: what
    // a broken link's session did is then done for good.
    void waitForSessionsToEnd()
    {
        relay->settle();
        QVERIFY2(soon([this] { return sessionsWithoutLink().isEmpty(); }), qPrintable(sessionsWithoutLink()));
    }
    // The sessions of the server's clients that no open link of the relay carries, one line
    // for each (empty: none).
    QString sessionsWithoutLink() const
    {
        QStringList ports;
        for (const int port : relay->serverSidePorts())
            ports << QString::number(port);
        const QByteArray sql = QStringLiteral("select string_agg(pid || ' ' || coalesce(usename, '-') || ' ' || "
                                              "coalesce(state, '-') || ' ' || coalesce(wait_event_type || ':' || wait_event, '-') || ' ' || client_port || ' ' || backend_start::time || ' ' || coalesce(left(query, 60), '-'), E'\n') from pg_stat_activity "
                                              "where backend_type = 'client backend' and pid <> pg_backend_pid() "
                                              "and client_port <> all ('{%1}'::int[])")
                                   .arg(ports.join(u','))
                                   .toUtf8();
        PGresult *result = PQexec(adminSession(), sql.constData());
        const QString sessions = QString::fromUtf8(PQgetvalue(result, 0, 0));
        PQclear(result);
        return sessions;
    }

    // Each case starts with the operator's first password, and once the links of windows
    // gone before are closed, so that its links are numbered from 1 in the order it opens
    // them.
    void startCase()
    {
        QVERIFY(soon([this] { return relay->openLinks() == 0; }));
        QVERIFY2(soon([this] { return sessionsWithoutLink().isEmpty(); }), qPrintable(sessionsWithoutLink()));
        resetPassword();
    }

    void noteBox(const QString &text)
    {
        if (!boxesSeen.contains(text))
            boxesSeen << text;
    }

    // Every point of the recorded run, in each of the three ways.
    static void addRows(const std::vector<Point> &points, const QList<FaultRelay::Fault> &faults)
    {
        QTest::addColumn<FaultRelay::Fault>("fault");
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("stepWaits");
        for (const FaultRelay::Fault fault : faults) {
            for (const Point &point : points) {
                QTest::addRow("%s link %d after %d frames (next: %s)", qPrintable(faultName(fault)), point.link,
                              point.frame, qPrintable(point.what))
                    << fault << point.link << point.frame << point.step << point.stepWaits;
            }
        }
    }

    // The sign-on's points: the server step's two links and the operator step's one.
    std::vector<Point> signOnPoints()
    {
        startCase();
        SignOnWindow w(settings());
        relay->arm();
        serverStep(w);
        const std::vector<int> afterServerStep = countsOf(relay->frames());
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kPassword);
        const auto frames = relay->frames();
        if (!w.notices.notices.isEmpty() || w.activePage() != u"Aplicatii")
            qFatal("the sign-on through the relay does not succeed without a fault");
        return pointsOf(frames, {afterServerStep, countsOf(frames)});
    }

    void signOnRows(FaultRelay::Fault fault)
    {
        const std::vector<Point> points = signOnPoints();
        addRows(points, {fault});
        qInfo("%s: %d points", qPrintable(faultName(fault)), int(points.size()));
    }

    void runSignOn()
    {
        QFETCH(FaultRelay::Fault, fault);
        QFETCH(int, link);
        QFETCH(int, frame);
        QFETCH(int, step);
        QFETCH(bool, stepWaits);
        const int stallMs = StepWaitSeconds * 1000 + StallBeyondMs;
        const qint64 boundMs = StepWaitSeconds * 1000 + MarginMs;
        startCase();
        const int callsBefore = loginCalls();

        SignOnWindow w(settings());
        relay->arm(fault, link, frame, stallMs);
        QElapsedTimer timer;
        timer.start();
        serverStep(w);
        qint64 elapsed = timer.elapsed();
        QStringList errors = w.notices.errors();
        if (step == 0) {
            QVERIFY(relay->struck());
            QVERIFY2(elapsed <= boundMs, qPrintable(QString::number(elapsed)));
            QCOMPARE(errors.size(), stepWaits ? 1 : 0);
        } else {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
        }
        if (!errors.isEmpty()) {
            QVERIFY2(tellsOf(fault, errors.first()), qPrintable(errors.first()));
            noteBox(errors.first());
            QVERIFY(w.notices.messages().isEmpty());
            QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
            QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        } else {
            QVERIFY(w.notices.notices.isEmpty());
            QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
            w.frmKEZ->cxButtonOK_Firme->click();
            timer.restart();
            w.operatorStep(kAna, kPassword);
            elapsed = timer.elapsed();
            errors = w.notices.errors();
            QVERIFY(relay->struck());
            if (step == 1) {
                QVERIFY2(elapsed <= boundMs, qPrintable(QString::number(elapsed)));
                QCOMPARE(errors.size(), stepWaits ? 1 : 0);
            } else {
                QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
            }
            if (!errors.isEmpty()) {
                QVERIFY2(tellsOf(fault, errors.first()), qPrintable(errors.first()));
                noteBox(errors.first());
                QVERIFY(w.notices.messages().isEmpty());
                QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile", "Log2"}));
                QCOMPARE(w.activePage(), QStringLiteral("Log2"));
            } else {
                QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
            }
        }

        // What reached the company database reached it at most once.
        waitForSessionsToEnd();
        const int callsAfter = loginCalls();
        QVERIFY2(callsAfter - callsBefore <= 1, qPrintable(QString::number(callsAfter - callsBefore)));
        if (errors.isEmpty())
            QCOMPARE(callsAfter, callsBefore + 1);

        // The same sign-on without the fault goes through, in the same window.
        w.notices.clear();
        signOnCleanly(w);
        QCOMPARE(loginCalls(), callsAfter + 1);
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
    }

    // ------------------------------------------------------------ password change

    void resetPassword()
    {
        PQclear(PQexec(adminSession(), QStringLiteral("update emitent set operator_parola_sha = '%1'")
                                           .arg(credentials::PasswordDigest(kPassword))
                                           .toUtf8()
                                           .constData()));
    }
    QString storedDigest()
    {
        PGresult *result = PQexec(adminSession(), "select string_agg(operator_parola_sha, ',') from emitent where emitent = 'ana'");
        const QString digest = QString::fromUtf8(PQgetvalue(result, 0, 0));
        PQclear(result);
        return digest;
    }

    // The password change's points: its window's query, then Accepta's look-up of the key
    // and its update, all on the company connection (link 2 once signed on; link 1 is the
    // management connection).
    std::vector<Point> passwordPoints()
    {
        startCase();
        SignOnWindow w(settings());
        signOnCleanly(w);
        relay->arm();
        w.frmKEZ->cxButton1->click();
        const std::vector<int> afterPreparing = countsOf(relay->frames());
        TfrmParola &p = *w.frmKEZ->passwordWindow();
        p.cxTextEdit1->setText(kPassword);
        p.cxTextEdit2->setText(kNewPassword);
        p.cxTextEdit3->setText(kNewPassword);
        p.cxButton1->click();
        const auto frames = relay->frames();
        if (w.notices.messages() != QStringList{QStringLiteral("Parola schimbata!")})
            qFatal("the password change through the relay does not succeed without a fault");
        resetPassword();
        return pointsOf(frames, {afterPreparing, countsOf(frames)});
    }

    // ------------------------------------------------------------ rate hand-over

    // The hand-over's points: the frames the operator step adds on the company connection
    // when a document is to be handed over, beyond those of the same step without a feed.
    std::vector<Point> rateHandOverPoints()
    {
        std::vector<std::vector<FaultRelay::Frame>> frames;
        std::vector<std::vector<int>> steps;
        for (const bool withFeed : {false, true}) {
            startCase();
            SignOnWindow w(settings(withFeed));
            relay->arm();
            serverStep(w);
            const std::vector<int> afterServerStep = countsOf(relay->frames());
            w.frmKEZ->cxButtonOK_Firme->click();
            w.operatorStep(kAna, kPassword);
            frames = relay->frames();
            if (!w.notices.notices.isEmpty() || w.activePage() != u"Aplicatii")
                qFatal("the sign-on through the relay does not succeed without a fault");
            if (steps.empty())
                steps.push_back(afterServerStep);
            steps.push_back(countsOf(frames));
        }
        if (documents() != 1)
            qFatal("the document was not handed over without a fault");
        return pointsOf(frames, steps, 2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<FaultRelay::Fault>();
        qputenv("no_proxy", "*");
        PgCluster &cluster = ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(kFirma, QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(kFirma);
        ZavDatabases::addOperator(kFirma, kAna, kPassword, {QStringLiteral("Vorm"), QStringLiteral("Bremos")});
        relay = std::make_unique<FaultRelay>(cluster.port());
        // The Service account's password for the relay's port too.
        QFile file(ZavDatabases::passwordFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword()).toUtf8());
        file.close();
        feed = std::make_unique<HttpsFeedServer>();
        feed->setBody(HttpsFeedServer::sampleDocument());
    }

    void cleanupTestCase()
    {
        for (const QString &text : std::as_const(boxesSeen))
            qInfo("box: %s", qPrintable(text));
    }

    void passwordChange_data()
    {
        const std::vector<Point> points = passwordPoints();
        addRows(points, {FaultRelay::Fault::Drop, FaultRelay::Fault::Reset, FaultRelay::Fault::Stall});
        qInfo("password change: %d points", int(points.size()));
    }
    void passwordChange()
    {
        QFETCH(FaultRelay::Fault, fault);
        QFETCH(int, link);
        QFETCH(int, frame);
        QFETCH(int, step);
        QFETCH(bool, stepWaits);
        startCase();
        SignOnWindow w(settings());
        signOnCleanly(w);
        TfrmParola &p = *w.frmKEZ->passwordWindow();

        relay->arm(fault, link, frame, StepWaitSeconds * 1000 + StallBeyondMs);
        QElapsedTimer timer;
        timer.start();
        w.frmKEZ->cxButton1->click(); // "Schimbare Parola": the window loads the operator's row
        qint64 elapsed = timer.elapsed();
        QStringList errors = w.notices.errors();
        if (step == 0) {
            QVERIFY(relay->struck());
            QVERIFY2(elapsed <= StepWaitSeconds * 1000 + MarginMs, qPrintable(QString::number(elapsed)));
            QCOMPARE(errors.size(), stepWaits ? 1 : 0);
            QCOMPARE(p.isVisible(), errors.isEmpty());
        } else {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
        }
        if (errors.isEmpty()) {
            QVERIFY(p.isVisible());
            p.cxTextEdit1->setText(kPassword);
            p.cxTextEdit2->setText(kNewPassword);
            p.cxTextEdit3->setText(kNewPassword);
            timer.restart();
            p.cxButton1->click(); // "Accepta"
            elapsed = timer.elapsed();
            errors = w.notices.errors();
            QVERIFY(relay->struck());
            QVERIFY2(elapsed <= StepWaitSeconds * 1000 + MarginMs, qPrintable(QString::number(elapsed)));
            QCOMPARE(errors.size(), stepWaits ? 1 : 0);
            if (!errors.isEmpty()) {
                // Not told that it changed, and the window stays for another try.
                QVERIFY(w.notices.messages().isEmpty());
                QVERIFY(p.isVisible());
            }
        }
        if (!errors.isEmpty()) {
            QVERIFY2(tellsOf(fault, errors.first()), qPrintable(errors.first()));
            noteBox(errors.first());
        }

        // The row holds the old digest or the new one, and stays one row.
        waitForSessionsToEnd();
        const QString digest = storedDigest();
        QVERIFY2(digest == credentials::PasswordDigest(kPassword) || digest == credentials::PasswordDigest(kNewPassword),
                 qPrintable(digest));

        // The same change without the fault goes through: Accepta again, in the window
        // opened again where it could not open.
        w.notices.clear();
        relay->arm();
        const bool changedAlready = digest == credentials::PasswordDigest(kNewPassword);
        if (changedAlready && p.isVisible()) {
            // The change was made though its answer was lost: the window still holds the row
            // as it read it, so Accepta finds no such row and writes nothing; the window
            // opened again reads the row as it is.
            p.cxTextEdit1->setText(kPassword);
            p.cxTextEdit2->setText(kNewPassword);
            p.cxTextEdit3->setText(kNewPassword);
            p.cxButton1->click();
            QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("Update failed. Found 0 records.")});
            QVERIFY(w.notices.messages().isEmpty());
            QCOMPARE(storedDigest(), credentials::PasswordDigest(kNewPassword));
            w.notices.clear();
            w.frmKEZ->cxButton1->click();
        }
        if (!p.isVisible())
            w.frmKEZ->cxButton1->click();
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        p.cxTextEdit1->setText(changedAlready ? kNewPassword : kPassword);
        p.cxTextEdit2->setText(kNewPassword);
        p.cxTextEdit3->setText(kNewPassword);
        p.cxButton1->click();
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        QVERIFY(!p.isVisible());
        QCOMPARE(storedDigest(), credentials::PasswordDigest(kNewPassword));
    }

    void rateHandOver_data()
    {
        const std::vector<Point> points = rateHandOverPoints();
        addRows(points, {FaultRelay::Fault::Drop, FaultRelay::Fault::Reset, FaultRelay::Fault::Stall});
        qInfo("rate hand-over: %d points", int(points.size()));
    }
    void rateHandOver()
    {
        QFETCH(FaultRelay::Fault, fault);
        QFETCH(int, link);
        QFETCH(int, frame);
        startCase();
        const int documentsBefore = documents();
        const int callsBefore = loginCalls();
        SignOnWindow w(settings(true));
        relay->arm(fault, link, frame, RateWaitSeconds * 1000 + StallBeyondMs);
        serverStep(w);
        w.frmKEZ->cxButtonOK_Firme->click();
        QElapsedTimer timer;
        timer.start();
        w.operatorStep(kAna, kPassword);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(relay->struck());
        QVERIFY2(elapsed <= RateWaitSeconds * 1000 + MarginMs, qPrintable(QString::number(elapsed)));
        // The hand-over is best effort: the sign-on is complete, and nothing is said.
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
        QVERIFY(w.frmKEZ->rateDocument().isActive());

        waitForSessionsToEnd();
        const int documentsAfter = documents();
        QVERIFY2(documentsAfter - documentsBefore <= 1, qPrintable(QString::number(documentsAfter - documentsBefore)));
        QCOMPARE(loginCalls(), callsBefore + 1);

        // The next sign-on hands the document held over again, once.
        const int requests = feed->requests();
        relay->arm();
        w.operatorStep(kAna, kPassword);
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(documents(), documentsAfter + 1);
        QCOMPARE(feed->requests(), requests);
    }

    void signOnDropped_data() { signOnRows(FaultRelay::Fault::Drop); }
    void signOnDropped() { runSignOn(); }
    void signOnReset_data() { signOnRows(FaultRelay::Fault::Reset); }
    void signOnReset() { runSignOn(); }
    void signOnStalled_data() { signOnRows(FaultRelay::Fault::Stall); }
    void signOnStalled() { runSignOn(); }
};

QTEST_MAIN(TestLinkFaults)
#include "test_link_faults.moc"
