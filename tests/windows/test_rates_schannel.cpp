// The rate import on Windows: libcurl with Schannel (the system's TLS) fetches the rate
// document from the HTTPS feed that the Linux side runs for the test run, trusting the
// feed's certificate through the settings' ca_file, and the sign-on hands it to the
// company. A file naming another authority is refused (Schannel under Wine would take a
// self-signed certificate when no file is named, so refusal is shown with one), and a
// feed that is not there leaves the sign-on complete. The store's roots are handed to
// libcurl besides the ca_file.
#include "platform/SystemCertificates.h"
#include "rates/FeedFetcher.h"
#include "rates/RateError.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QTest>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p");

} // namespace

class TestRatesSchannel : public QObject {
    Q_OBJECT

    static config::DeploymentSettings settings(const QString &host, const QString &caFile)
    {
        return SignOnWindow::withFeed(SignOnWindow::defaultSettings(), host, caFile, 10);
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
        const QStringList documents = ZavDatabases::rateDocuments(QStringLiteral("firma_a"));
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

    // With a ca_file, libcurl's Schannel checks the server against the certificates it is
    // handed alone, so the fetch hands it the store's roots too: they are exported whole
    // (under Wine, the roots it takes from the host) and libcurl reads every one of them,
    // as the fetch trusted through ca_file above shows. (A root added to the user's store
    // at run time does not show when Wine lists the store, so a server trusted by the
    // store alone cannot be shown here.)
    void storeRootsAreExportedForLibcurl()
    {
        const QByteArray bundle = QByteArray::fromStdString(platform::systemRootCertificatesPem());
        const int count = int(bundle.count("-----BEGIN CERTIFICATE-----"));
        QVERIFY2(count > 0, "the store lists no root");
        QCOMPARE(int(bundle.count("-----END CERTIFICATE-----")), count);
        rates::FetchOptions options;
        options.caFile = qEnvironmentVariable("ZAV_TEST_FEED_CA_FILE");
        try {
            QVERIFY(rates::fetchFeed(QStringLiteral("https://%1/nbrfxrates.xml").arg(qEnvironmentVariable("ZAV_TEST_FEED_HOST")),
                                     options)
                        .startsWith("<?xml"));
        } catch (const rates::RateError &error) {
            QFAIL(error.what());
        }
    }
};

QTEST_MAIN(TestRatesSchannel)
#include "test_rates_schannel.moc"
