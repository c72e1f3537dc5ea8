/*
 * Runs operator sign-ons against a local HTTPS feed and PostgreSQL test databases, and checks what
 * becomes of the currency-rate document they bring in. The first sign-on of a window fetches the
 * XML, keeps it in the form's rateDocument() and hands it to a stored function in the company's
 * database; later sign-ons in that window hand over the held copy without a new request. A failure
 * in the fetch, the parse or the hand-over is dropped, so the sign-on itself still completes. The
 * tests read the outcome from the feed's request count, from rateDocument().isActive() and from
 * the rows stored for the company. Three tests leave the window out and call fetchFeed or
 * XmlDocument directly.
 */
#include "rates/FeedFetcher.h"
#include "rates/RateError.h"
#include "rates/XmlDocument.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QElapsedTimer>
#include <libpq-fe.h>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <unistd.h>

using testsupport::HttpsFeedServer;
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

// init() creates this operator in both companies, so signOn() can use one pair of credentials for
// either row.
const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p");

} // namespace

// The databases are prepared once for the run, while the feed server and the company contents are
// renewed for each test and data row. A test can therefore compare request and row counts with
// absolute numbers.
class TestRateImport : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsFeedServer> feed;

    // Needs the feed that init() creates, since its port and CA file go into the settings. The
    // time-out is in seconds; tests that wait for it to run out pass a small one.
    config::DeploymentSettings settings(int transferTimeout = 30) const
    {
        return SignOnWindow::withFeed(SignOnWindow::defaultSettings(), feed->hostPort(), feed->caFile(), transferTimeout);
    }

    // One complete operator sign-on to a company, which must succeed silently.
    void signOn(SignOnWindow &w, int companyRow)
    {
        // The company is chosen by its grid row before the credentials are entered: row 0 is
        // firma_a and row 1 is firma_b.
        w.frmKEZ->cxGrid1->focusDisplayRow(companyRow);
        w.operatorStep(kAna, kPassword);
        // Dropped import failures must not show either, so any notice fails the check, and its
        // text goes into the failure message.
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // libcurl takes proxy settings from the environment. With "*" it goes straight to every
        // host, so a proxy configured on the machine cannot come between the tests and the local
        // feed.
        qputenv("no_proxy", "*");
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
    }

    // Runs before each test and each data row. The company databases are renewed before the
    // operator is added, so rate documents stored by an earlier test do not count in the next.
    void init()
    {
        // A new server also means a request count that starts again from zero, which the exact
        // comparisons below depend on.
        feed = std::make_unique<HttpsFeedServer>();
        feed->setBody(HttpsFeedServer::sampleDocument());
        for (const QString &company : {QStringLiteral("firma_a"), QStringLiteral("firma_b")}) {
            ZavDatabases::freshCompany(company);
            ZavDatabases::addOperator(company, kAna, kPassword, {QStringLiteral("Vorm")});
        }
    }

    // The window is a local of the test function, so it is already gone when the server stops
    // here.
    void cleanup() { feed.reset(); }

    // Follows one window through three sign-ons: firma_a, firma_b, then firma_a again. The stored
    // text is also queried with xpath, where the prefix r has to be bound to the feed's namespace,
    // because an unprefixed name in XPath 1.0 matches only elements without a namespace.
    void documentReachesTheCompanyOnceAndIsPassedAgain()
    {
        SignOnWindow w(settings());
        w.serverStep();
        signOn(w, 0);
        QCOMPARE(feed->requests(), 1);
        QVERIFY(w.frmKEZ->rateDocument().isActive());
        QCOMPARE(w.frmKEZ->rateDocument().fileName(), QStringLiteral("https://") + feed->hostPort() + QStringLiteral("/nbrfxrates.xml"));
        const QStringList first = ZavDatabases::rateDocuments(QStringLiteral("firma_a"));
        QCOMPARE(first.size(), 1);
        QVERIFY2(first[0].startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")), qPrintable(first[0].left(80)));
        // It parses as xml in the database, with the feed's namespace, attributes and values.
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"),
                     QStringLiteral("select (xpath('/r:DataSet/r:Body/r:Cube/r:Rate[@currency=\"HUF\"]/@multiplier', document, "
                                    "array[array['r', 'urn:zav-kez:sample:reference-rates']]))[1]::text || ' ' || "
                                    "(xpath('//r:Rate[@currency=\"EUR\"]/text()', document, "
                                    "array[array['r', 'urn:zav-kez:sample:reference-rates']]))[1]::text from curs_bnr_primit")),
                 QStringLiteral("100 4.9763"));
        QVERIFY(!first[0].contains(QStringLiteral(">\n  <"))); // whitespace-only text dropped

        // A second sign-on in the run, to another company: no request, the same text.
        signOn(w, 1);
        // The count stays at 1 because the second company is given the document already held by
        // the form.
        QCOMPARE(feed->requests(), 1);
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_b")), first);
        // And the same company again.
        signOn(w, 0);
        QCOMPARE(feed->requests(), 1);
        // A hand-over happens at each sign-on, even for a company that has the document: firma_a
        // signed on twice and so has two rows, from one request.
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 2);
    }

    void redirectToHttpsIsFollowed()
    {
        feed->setMode(HttpsFeedServer::Mode::RedirectToHttps);
        SignOnWindow w(settings());
        w.serverStep();
        signOn(w, 0);
        // The server counts both the request it answers with a redirect and the one that follows
        // it, hence 2.
        QCOMPARE(feed->requests(), 2);
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 1);
    }

    // Each row makes the fetch or the parse fail in its own way. An empty body leaves the sample
    // document from init() in place, and "down" points the settings at a port other than the
    // feed's.
    void failuresAreDroppedAndTheNextSignOnFetchesAgain_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("down");
        const int serve = int(HttpsFeedServer::Mode::Serve);
        QTest::newRow("feed down") << serve << QByteArray() << true;
        QTest::newRow("404") << int(HttpsFeedServer::Mode::NotFound) << QByteArray() << false;
        // The html element is never closed, so this is not well-formed XML although the transfer
        // itself succeeds.
        QTest::newRow("not XML") << serve << QByteArray("<html><body>Mentenanta</body>") << false;
        QTest::newRow("external entity")
            << serve << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE DataSet [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n"
                                   "<DataSet xmlns=\"urn:zav-kez:sample:reference-rates\">&x;</DataSet>")
            << false;
        // The server sees one request here, against two for the HTTPS redirect: the plain http
        // target is refused.
        QTest::newRow("redirect to http") << int(HttpsFeedServer::Mode::RedirectToHttp) << QByteArray() << false;
        QTest::newRow("accepts and never answers") << int(HttpsFeedServer::Mode::Silent) << QByteArray() << false;
        // Bytes keep arriving in this row, so a limit on idle time alone would not end it; the
        // time-out has to cover the whole transfer.
        QTest::newRow("answers one byte a second") << int(HttpsFeedServer::Mode::Trickle) << HttpsFeedServer::sampleDocument() << false;
        // The tags add 7 bytes to 5 * 1024 * 1024 = 5,242,880, so this body is just over the
        // limit, at 5,242,887 bytes.
        QTest::newRow("body over 5 MB") << serve << QByteArray("<a>") + QByteArray(5 * 1024 * 1024, 'x') + "</a>" << false;
        const QByteArray sixMegabytes = QByteArray("<a>") + QByteArray(6 * 1024 * 1024, 'x') + "</a>";
        QTest::newRow("6 MB") << serve << sixMegabytes << false;
        // With no length announced, the size cannot be refused from the headers; the limit has to
        // hold while the body is being received.
        QTest::newRow("6 MB without a length") << int(HttpsFeedServer::Mode::ServeUnsized) << sixMegabytes << false;
    }
    void failuresAreDroppedAndTheNextSignOnFetchesAgain()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, body);
        QFETCH(bool, down);
        // Two seconds keeps the silent and the trickling rows short, as they end only when the
        // time-out does.
        config::DeploymentSettings s = settings(2);
        if (down)
            s.feedHost = QStringLiteral("127.0.0.1:1");
        feed->setMode(HttpsFeedServer::Mode(mode));
        if (!body.isEmpty())
            feed->setBody(body);

        SignOnWindow w(s);
        w.serverStep();
        // Whatever the feed does, the sign-on completes within the feed's bound.
        QElapsedTimer timer;
        timer.start();
        signOn(w, 0);
        const qint64 elapsed = timer.elapsed();
        // The 5000 ms on top allow for the rest of the sign-on: with a time-out of 2 s the limit
        // is 2 * 1000 + 5000 = 7000 ms.
        QVERIFY2(elapsed <= s.feedTransferTimeoutSeconds * 1000 + 5000, qPrintable(QString::number(elapsed)));
        // Nothing may be held after a failure, because a held document would keep the next sign-on
        // from fetching.
        QVERIFY(!w.frmKEZ->rateDocument().isActive());
        QVERIFY(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).isEmpty());
        const int before = feed->requests();
        // One request also shows that a failed fetch is not retried within the same sign-on. With
        // the feed down, the request went to port 1 and the server saw none.
        QCOMPARE(before, down ? 0 : 1);

        if (down)
            return; // the next attempt is shown by the other rows
        // The same window is kept and only the server recovers, so the second fetch comes from the
        // window's own state and not from a new start.
        feed->setMode(HttpsFeedServer::Mode::Serve);
        feed->setBody(HttpsFeedServer::sampleDocument());
        signOn(w, 1);
        QCOMPARE(feed->requests(), before + 1);
        QVERIFY(w.frmKEZ->rateDocument().isActive());
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_b")).size(), 1);
    }

    // An option value libcurl refuses stops the fetch before any request: a time-out over
    // libcurl's range (a setting of 3,000,000 s passes the settings check) would otherwise be
    // dropped, leaving the fetch with no time-out at all.
    void refusedOptionFailsTheFetch_data()
    {
        QTest::addColumn<int>("connectTimeout");
        QTest::addColumn<int>("transferTimeout");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("option");
        // 3,000,000 s is 3,000,000,000 ms, more than the 2,147,483,647 a signed 32-bit integer
        // holds. The size limit 5 << 20 is 5,242,880 bytes, a usable value, so the time-out is the
        // one option refused.
        QTest::newRow("transfer time-out out of range") << 5 << 3000000 << qint64(5 << 20) << "CURLOPT_TIMEOUT";
        QTest::newRow("connect time-out out of range") << 3000000 << 30 << qint64(5 << 20) << "CURLOPT_CONNECTTIMEOUT";
        QTest::newRow("negative size limit") << 5 << 30 << qint64(-1) << "CURLOPT_MAXFILESIZE_LARGE";
    }
    // Fetches twice with the same address and CA file. The first fetch must succeed, which leaves
    // the changed option as the sole cause of the second one's failure.
    void refusedOptionFailsTheFetch()
    {
        QFETCH(int, connectTimeout);
        QFETCH(int, transferTimeout);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, option);
        const QString address = QStringLiteral("https://") + feed->hostPort() + QStringLiteral("/nbrfxrates.xml");
        rates::FetchOptions options;
        options.caFile = feed->caFile();
        QCOMPARE(rates::fetchFeed(address, options), HttpsFeedServer::sampleDocument()); // the same fetch with usable values
        QCOMPARE(feed->requests(), 1);

        options.connectTimeoutSeconds = connectTimeout;
        options.transferTimeoutSeconds = transferTimeout;
        options.maxBytes = maxBytes;
        try {
            rates::fetchFeed(address, options);
            QFAIL("the fetch went on with a refused option");
        } catch (const rates::RateError &error) {
            // The message has to name the option, so that a failure for some other reason does not
            // pass for the expected one.
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("refused the option ") + option), error.what());
        }
        // Still the one request of the first fetch: the refusal came before anything was sent.
        QCOMPARE(feed->requests(), 1);
    }

    // The same refusal seen from the sign-on: the RateError is dropped like a network failure,
    // with no request, no document held and nothing stored.
    void refusedOptionLeavesTheSignOnComplete()
    {
        SignOnWindow w(settings(3000000));
        w.serverStep();
        signOn(w, 0);
        QCOMPARE(feed->requests(), 0);
        QVERIFY(!w.frmKEZ->rateDocument().isActive());
        QVERIFY(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).isEmpty());
    }

    void failingStoredFunctionKeepsTheDocument()
    {
        // The flag is a row in firma_a's own database, and it makes the stored function there fail
        // until it is cleared below.
        PgCluster::instance().exec(QStringLiteral("firma_a"), QStringLiteral("update curs_bnr_control set fail = true"));
        SignOnWindow w(settings());
        w.serverStep();
        signOn(w, 0);
        QCOMPARE(feed->requests(), 1);
        // The fetch and the parse succeeded, so the document stays held although the hand-over
        // failed. That is why the second sign-on stores it without another request.
        QVERIFY(w.frmKEZ->rateDocument().isActive());
        QVERIFY(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).isEmpty());
        PgCluster::instance().exec(QStringLiteral("firma_a"), QStringLiteral("update curs_bnr_control set fail = false"));
        signOn(w, 0);
        QCOMPARE(feed->requests(), 1);
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 1);
    }

    void handOverWaitingOnALockIsDroppedAtItsBound()
    {
        // Another session holds a lock the stored function needs, and keeps it.
        const QByteArray port = QByteArray::number(PgCluster::instance().port());
        const QByteArray password = PgCluster::instance().superPassword().toUtf8();
        // libpq reads the two arrays in parallel up to the first null keyword. The values point
        // into port and password, which must live until the connection is made.
        const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char *values[] = {"127.0.0.1", port.constData(), "firma_a", "postgres", password.constData(), nullptr};
        PGconn *holder = PQconnectdbParams(keys, values, 0);
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        // The transaction is left open on purpose, since PostgreSQL keeps a table lock until its
        // transaction ends. Exclusive mode blocks writers but still lets plain selects through.
        PQclear(PQexec(holder, "begin; lock table curs_bnr_primit in exclusive mode"));

        config::DeploymentSettings bounded = settings();
        // One second, so that the blocked call gives up soon; the lock is held until after
        // signOn() has returned.
        bounded.rateImportTimeoutSeconds = 1;
        SignOnWindow w(bounded);
        w.serverStep();
        signOn(w, 0); // returns: the call gave up at its bound, and that is dropped
        // The operator's single application is listed, so the sign-on was carried through after
        // the hand-over gave up.
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 1);
        PQclear(PQexec(holder, "rollback"));
        PQfinish(holder);
        // Checked after the lock is released: the abandoned call must not complete late and store
        // its row.
        QVERIFY(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).isEmpty());

        // The bound held for that call alone: the connection is as before, and the document
        // held is handed over at the next sign-on.
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("postgres"),
                                              QStringLiteral("select count(*) from pg_stat_activity where usename = 'zav' "
                                                             "and datname = 'firma_a' and state like 'idle in transaction%'")),
                 QStringLiteral("0"));
        // Zero means no limit in PostgreSQL. A bound left behind on this connection would cut off
        // later statements of the session.
        QCOMPARE(ZavDatabases::currentSetting(w.frmKEZ->session().con_ZAV, QStringLiteral("statement_timeout")),
                 QStringLiteral("0"));
        signOn(w, 0);
        QCOMPARE(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).size(), 1);
        QCOMPARE(feed->requests(), 1);
    }

    void noFeedHostDoesNothing()
    {
        config::DeploymentSettings s = settings();
        s.feedHost.clear();
        SignOnWindow w(s);
        w.serverStep();
        signOn(w, 0);
        QCOMPARE(feed->requests(), 0);
        // An empty file name shows that no address was even set, unlike a fetch that was tried and
        // failed.
        QVERIFY(w.frmKEZ->rateDocument().fileName().isEmpty());
        QVERIFY(ZavDatabases::rateDocuments(QStringLiteral("firma_a")).isEmpty());
    }

    void writtenBackAsUtf8WhateverTheFeedsEncoding()
    {
        rates::XmlDocument doc([](const QString &) { return QByteArray(); });
        // In ISO-8859-2 the byte E3 is ă and BA is ş. The expected text below has both as UTF-8,
        // the declaration changed to match, and the line breaks and indentation between the
        // elements gone.
        doc.loadFromBytes(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<a x=\"\xe3\">\n  <b>\xba</b>\n</a>"));
        const QString text = doc.SaveToXML();
        QCOMPARE(text, QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"ă\"><b>ş</b></a>\n"));
        QVERIFY_THROWS_EXCEPTION(rates::RateError, doc.loadFromBytes("<a>"));
        QVERIFY(doc.isActive()); // a failed parse leaves what was held
    }

    // libxml2 would print "encoding error : input conversion failed ..." for bytes that do
    // not convert from the declared encoding; nothing of ours may reach stderr.
    void malformedDocumentsWriteNothingToStderr()
    {
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // Flushed before the switch, so that text already buffered goes to the real stderr and not
        // into the capture.
        std::fflush(stderr);
        const int saved = ::dup(2);
        QVERIFY(saved >= 0);
        QVERIFY(::dup2(captured.handle(), 2) >= 0);
        // Refusals are counted and checked after stderr is restored. A failing check inside the
        // loop would return at once and leave descriptor 2 on the temporary file.
        int refused = 0;
        // The first two hold bytes that are invalid in their declared encoding, the third names an
        // unknown encoding, the fourth has mismatched tags, and the last is not valid UTF-8, the
        // default without a declaration.
        const QList<QByteArray> documents{
            QByteArray("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xff\xff\xff</a>"),
            QByteArray("<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?><a>\x81</a>"),
            QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such\"?><a/>"),
            QByteArray("<a><b></a>"),
            QByteArray("<a>\xff</a>"),
        };
        for (const QByteArray &bytes : documents) {
            rates::XmlDocument doc([](const QString &) { return QByteArray(); });
            try {
                doc.loadFromBytes(bytes);
            } catch (const rates::RateError &) {
                ++refused;
            }
        }
        // Anything still buffered must reach the capture before descriptor 2 is put back, or it
        // would escape the check.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QCOMPARE(refused, documents.size());
        // The duplicated descriptor shares its file offset with captured, so any output would have
        // moved it; reading has to start again from the beginning.
        captured.seek(0);
        QCOMPARE(QString::fromUtf8(captured.readAll()), QString());
    }
};

QTEST_MAIN(TestRateImport)
#include "test_rate_import.moc"
