// The rate import on Windows: libcurl with Schannel (the system's TLS) fetches the rate
// document from the HTTPS feed that the Linux side runs for the test run, trusting the
// feed's certificate through the settings' ca_file, and the sign-on hands it to the
// company. A file naming another authority is refused (Schannel under Wine would take a
// self-signed certificate when no file is named, so refusal is shown with one), and a
// feed that is not there leaves the sign-on complete.
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QTest>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p");

QStringList received(const QString &company)
{
    return PgCluster::instance().column(company, QStringLiteral("select document::text from curs_bnr_primit order by id"));
}

} // namespace

class TestRatesSchannel : public QObject {
    Q_OBJECT

    static config::DeploymentSettings settings(const QString &host, const QString &caFile)
    {
        config::DeploymentSettings s = SignOnWindow::defaultSettings();
        s.feedHost = host;
        s.feedCaFile = caFile;
        s.feedConnectTimeoutSeconds = 5;
        s.feedTransferTimeoutSeconds = 10;
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ZAV_TEST_FEED_HOST") || qEnvironmentVariableIsEmpty("ZAV_TEST_FEED_CA_FILE"))
            QFAIL("ZAV_TEST_FEED_HOST and ZAV_TEST_FEED_CA_FILE must name the run's feed");
        qputenv("no_proxy", "*");
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    }

    void init()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), kAna, kPassword, {QStringLiteral("Vorm")});
    }

    void documentFetchedThroughSchannel_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("arrives");
        const QString feedHost = qEnvironmentVariable("ZAV_TEST_FEED_HOST");
        QTest::newRow("trusted through ca_file") << feedHost << qEnvironmentVariable("ZAV_TEST_FEED_CA_FILE") << true;
        QTest::newRow("ca_file of another authority") << feedHost << PgCluster::instance().caFile() << false;
        QTest::newRow("feed not there") << QStringLiteral("localhost:1") << qEnvironmentVariable("ZAV_TEST_FEED_CA_FILE")
                                        << false;
    }

    void documentFetchedThroughSchannel()
    {
        QFETCH(QString, host);
        QFETCH(QString, caFile);
        QFETCH(bool, arrives);
        SignOnWindow w(settings(host, caFile));
        w.serverStep();
        w.frmKEZ->cxGrid1->focusDisplayRow(0);
        w.operatorStep(kAna, kPassword);
        // Whatever the feed does, the sign-on completes without a box.
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(w.frmKEZ->rateDocument().isActive(), arrives);
        const QStringList documents = received(QStringLiteral("firma_a"));
        QCOMPARE(documents.size(), arrives ? 1 : 0);
        if (!arrives)
            return;
        QCOMPARE(w.frmKEZ->rateDocument().fileName(), QStringLiteral("https://") + host + QStringLiteral("/nbrfxrates.xml"));
        QVERIFY2(documents[0].startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")),
                 qPrintable(documents[0].left(80)));
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"),
                     QStringLiteral("select (xpath('//r:Rate[@currency=\"EUR\"]/text()', document, "
                                    "array[array['r', 'urn:zav-kez:sample:reference-rates']]))[1]::text from curs_bnr_primit")),
                 QStringLiteral("4.9763"));
    }
};

QTEST_MAIN(TestRatesSchannel)
#include "test_rates_schannel.moc"
