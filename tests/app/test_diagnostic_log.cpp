// The diagnostic log: off unless turned on, and with every category on, a whole run (the
// settings file, both sign-on steps, a refusal explained by o_login, the rate import, a
// module start and a password change) logs its steps and none of the run's secrets.
#include "config/Log.h"
#include "credentials/PasswordDigest.h"
#include "db/Log.h"
#include "launcher/Log.h"
#include "launcher/ModuleStart.h"
#include "rates/FeedFetcher.h"
#include "rates/Log.h"
#include "rates/RateError.h"
#include "signon/Log.h"
#ifndef _WIN32
#include "tests/support/HttpsFeedServer.h"
#endif
#include "tests/support/SignOnWindow.h"
#include "tests/support/StartRecorder.h"
#include "ui/DataGrid.h"

#include <QAbstractItemModel>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
using testsupport::HttpsFeedServer;
#endif
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::StartRecorder;
using testsupport::ZavDatabases;

namespace {

const QString kFirma = QStringLiteral("firma_a");
const QString kAna = QStringLiteral("ana");
const QString kOperatorPassword = QStringLiteral("Operator-ParolaVeche-ș8");
const QString kNewPassword = QStringLiteral("Operator-ParolaNoua-ț9");
const QString kWrongServerPassword = QStringLiteral("Gresita-Log1-Parola-77");
const QString kLogErr = QStringLiteral("Contul-blocat-de-administrator-5521");

struct Logged {
    QString category;
    QString message;
};
QList<Logged> logged;

void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    logged << Logged{QString::fromLatin1(context.category ? context.category : "default"), message};
}

QStringList zavLines()
{
    QStringList lines;
    for (const Logged &entry : std::as_const(logged)) {
        if (entry.category.startsWith(QLatin1String("zav.")))
            lines << entry.category + QStringLiteral(": ") + entry.message;
    }
    return lines;
}

// Whether one line of the category holds every one of the words (letter case ignored).
bool hasLine(const QString &category, const QStringList &words)
{
    return std::any_of(logged.cbegin(), logged.cend(), [&](const Logged &entry) {
        return entry.category == category && std::all_of(words.cbegin(), words.cend(), [&](const QString &word) {
                   return entry.message.contains(word, Qt::CaseInsensitive);
               });
    });
}

} // namespace

// The rate feed of the run: on Linux one of the test's own; a Windows build runs under Wine
// against the feed started on the Linux side, named in ZAV_TEST_FEED_HOST and
// ZAV_TEST_FEED_CA_FILE, which serves the same sample document.
struct Feed {
    QString hostPort;
    QString caFile;
    qsizetype documentSize = 0;
#ifndef _WIN32
    HttpsFeedServer server;
    Feed()
    {
        server.setBody(HttpsFeedServer::sampleDocument());
        hostPort = server.hostPort();
        caFile = server.caFile();
        documentSize = HttpsFeedServer::sampleDocument().size();
    }
#else
    Feed()
    {
        hostPort = qEnvironmentVariable("ZAV_TEST_FEED_HOST");
        caFile = qEnvironmentVariable("ZAV_TEST_FEED_CA_FILE");
        QFile sample(QStringLiteral(ZAV_TEST_DATA_DIR "/nbrfxrates.xml"));
        if (hostPort.isEmpty() || caFile.isEmpty() || !sample.open(QIODevice::ReadOnly))
            qFatal("ZAV_TEST_FEED_HOST, ZAV_TEST_FEED_CA_FILE and the sample rate document are needed");
        documentSize = sample.size();
    }
#endif
};

class TestDiagnosticLog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Feed> feed;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("QT_LOGGING_RULES");
        qputenv("no_proxy", "*");
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(kFirma, QStringLiteral("Alfa SA"), QStringLiteral("o"));
        qInstallMessageHandler(capture);
    }

    void init()
    {
        logged.clear();
        ZavDatabases::freshCompany(kFirma);
        ZavDatabases::addOperator(kFirma, kAna, kOperatorPassword, {QStringLiteral("Vorm")});
    }

    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    // Nothing of the program's is logged unless asked for, warnings included.
    void offByDefault()
    {
        const std::vector<const QLoggingCategory *> categories{&config::logSettings(), &db::logDb(),
                                                               &signon::logSignOn(), &launcher::logLauncher(),
                                                               &rates::logRates()};
        for (const QLoggingCategory *category : categories) {
            QVERIFY2(!category->isDebugEnabled() && !category->isInfoEnabled() && !category->isWarningEnabled()
                         && !category->isCriticalEnabled(),
                     category->categoryName());
        }
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kOperatorPassword);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QVERIFY2(zavLines().isEmpty(), qPrintable(zavLines().join(u'\n')));
    }

    // libcurl's error text can quote the proxy address as given; neither the log nor the
    // error keeps its user name and password.
    void feedFailureKeepsNoProxyPassword_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("mistyped scheme") << "htp://zav:Proxy-secret9@127.0.0.1:9";
        QTest::newRow("no scheme") << "zav:Proxy-secret9@127.0.0.1:9";
        QTest::newRow("'@' and a quote in the password") << "http://zav:p@ss'Proxy-secret9@127.0.0.1:9";
        QTest::newRow("unknown scheme, '@' in the password") << "proxy-x://zav:p@Proxy-secret9@127.0.0.1:9";
        QTest::newRow("the host left out") << "http://zav:Proxy-secret9@";
        QTest::newRow("a blank inside") << "zav Proxy-secret9@127.0.0.1:9";
    }
    void feedFailureKeepsNoProxyPassword()
    {
        QFETCH(QString, proxy);
        QLoggingCategory::setFilterRules(QStringLiteral("zav.rates=true"));
        qunsetenv("no_proxy");
        qputenv("https_proxy", proxy.toUtf8());
        QString error;
        try {
            rates::FetchOptions options;
            options.connectTimeoutSeconds = 5;
            options.transferTimeoutSeconds = 5;
            rates::fetchFeed(QStringLiteral("https://127.0.0.1:9/nbrfxrates.xml"), options);
        } catch (const rates::RateError &failure) {
            error = QString::fromUtf8(failure.what());
        }
        qunsetenv("https_proxy");
        qputenv("no_proxy", "*");
        QVERIFY2(error.startsWith(QLatin1String("the feed could not be fetched")), qPrintable(error));
        QVERIFY2(hasLine(QStringLiteral("zav.rates"), {QStringLiteral("failed")}), qPrintable(zavLines().join(u'\n')));
        const QString secret = QStringLiteral("Proxy-secret9");
        QVERIFY2(!error.contains(secret), qPrintable(error));
        for (const QString &line : zavLines())
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    void wholeRunLogsItsStepsAndNoSecret()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("zav.*=true"));
        feed = std::make_unique<Feed>();

        // The settings come from a file, as deployed.
        const QString ini = dir.filePath(QStringLiteral("zav_kez.ini"));
        {
            const db::ConnectionSecurity hardened = ZavDatabases::hardenedSecurity();
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[servers]\npreset1=%1\n[feed]\nhost=%2\nca_file=%3\n"
                                      "[database]\nsslmode=%4\nchannel_binding=%5\nsslrootcert=%6\nsslmod=require\n"
                                      "password=Unknown-key-secret-3141\n")
                           .arg(PgCluster::instance().host(), feed->hostPort, feed->caFile, hardened.sslMode,
                                hardened.channelBinding, hardened.sslRootCert)
                           .toUtf8());
        }
        qputenv(config::ConfigFileVariable, ini.toLocal8Bit());
        const config::DeploymentSettings settings = config::DeploymentSettings::load();
        qunsetenv(config::ConfigFileVariable);

        SignOnWindow w(settings);
        w.serverStep(QStringLiteral("o"), kWrongServerPassword);
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        w.notices.notices.clear();
        w.serverStep();
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
        w.frmKEZ->cxButtonOK_Firme->click();

        // o_login keeps the operator out with its own explanation, shown to the operator only.
        ZavDatabases::setLoginOutcome(kFirma, true, false, kLogErr, QVariant());
        w.operatorStep(kAna, kOperatorPassword);
        QCOMPARE(w.notices.messages(), QStringList{kLogErr + QStringLiteral(" Nu va puteti loga!")});
        w.notices.notices.clear();

        ZavDatabases::setLoginOutcome(kFirma, false, true, QVariant(), QVariant());
        w.operatorStep(kAna, kOperatorPassword);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.messages().join(u'|') + w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(PgCluster::instance().scalar(kFirma, QStringLiteral("select count(*) from curs_bnr_primit")),
                 QStringLiteral("1"));

        {
            StartRecorder recorder;
            w.frmKEZ->cxGrid2->pressButton(0, 1);
            QCOMPARE(recorder.starts.size(), 1);
        }

        // A wrong old password first, then the change.
        w.frmKEZ->cxButton1->click();
        TfrmParola &p = *w.frmKEZ->passwordWindow();
        p.cxTextEdit1->setText(kNewPassword);
        p.cxTextEdit2->setText(kNewPassword);
        p.cxTextEdit3->setText(kNewPassword);
        p.cxButton1->click();
        p.cxTextEdit1->setText(kOperatorPassword);
        p.cxButton1->click();
        QCOMPARE(w.notices.messages(), (QStringList{"Parola incorecta!", "Parola schimbata!"}));
        QCOMPARE(PgCluster::instance().scalar(kFirma, QStringLiteral("select operator_parola_sha from emitent where emitent = 'ana'")),
                 credentials::PasswordDigest(kNewPassword));

        const QString all = zavLines().join(u'\n');

        // No secret of the run, in any category.
        QStringList secrets{QStringLiteral("Unknown-key-secret-3141"), ZavDatabases::serverUserPassword(),
                            kWrongServerPassword,
                            kOperatorPassword,
                            kNewPassword,
                            credentials::PasswordDigest(kOperatorPassword),
                            credentials::PasswordDigest(kNewPassword),
                            kLogErr,
                            QStringLiteral("Banca Centrala (document de proba)"),
                            QStringLiteral("4.9763")};
        QFile passwordFile(ZavDatabases::passwordFile());
        QVERIFY(passwordFile.open(QIODevice::ReadOnly));
        for (const QByteArray &line : passwordFile.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                secrets << QString::fromUtf8(line.split(':').last());
        }
        QVERIFY(secrets.contains(ZavDatabases::serviceAccountPassword()));
        for (const QString &secret : std::as_const(secrets)) {
            for (const Logged &entry : std::as_const(logged))
                QVERIFY2(!entry.message.contains(secret, Qt::CaseInsensitive),
                         qPrintable(secret + QStringLiteral(" in ") + entry.category + QStringLiteral(": ") + entry.message));
        }

        // The steps are there, by what they say.
        const QString host = PgCluster::instance().host();
        const QString port = QString::number(PgCluster::instance().port());
        const QList<QPair<QString, QStringList>> expected{
            {"zav.settings", {ini, "ZAV_KEZ_CONFIG"}},
            {"zav.settings", {"database/sslmode", "verify-full"}},
            {"zav.settings", {"database/sslmod", "unknown"}},
            {"zav.signon", {"server step", host, port, "user o"}},
            {"zav.signon", {"server step", "refused"}},
            {"zav.db", {"verification", "failed", "28P01"}},
            {"zav.signon", {"server step", "companies listed: 1"}},
            {"zav.db", {"verification", "connecting", host, port, "zav_kez", "user o", "verify-full"}},
            {"zav.db", {"verification", "connected", "TLS in use", "TLSv1."}},
            {"zav.db", {"con_KEZ", "connected", host, port, "zav_kez", "user zav", "TLS in use"}},
            {"zav.db", {"con_ZAV", "connected", host, port, kFirma, "user zav", "TLS in use"}},
            {"zav.db", {"dsSchemaName", "open", "ms", "rows: 1"}},
            {"zav.db", {"dsEmitent", "open", "ms"}},
            {"zav.db", {"o_login", "pipeline", "ms"}},
            {"zav.db", {"dsEmitentMenuzav", "pipeline", "ms"}},
            {"zav.db", {"o_preluare_curs_bnr", "ms"}},
            {"zav.db", {"dsEmitent", "write-back", "ms"}},
            {"zav.signon", {"operator step", kFirma, kAna}},
            {"zav.signon", {"o_login kept the operator out"}},
            {"zav.signon", {"o_login let the operator in"}},
            {"zav.signon", {"operator step", "modules listed: 1"}},
            {"zav.signon", {"rate hand-over", "characters"}},
            {"zav.signon", {"password change", "does not match"}},
            {"zav.signon", {"password change", "stored"}},
            {"zav.rates", {"fetching", "https://" + feed->hostPort + "/nbrfxrates.xml"}},
            {"zav.rates", {"HTTP status 200", QString::number(feed->documentSize) + " bytes", "ms"}},
            {"zav.rates", {"handed over"}},
            {"zav.launcher", {"starting module", "Vorm", kFirma, kAna, port}},
        };
        for (const auto &[category, words] : expected)
            QVERIFY2(hasLine(category, words), qPrintable(category + u' ' + words.join(u'|') + u'\n' + all));
    }
};

QTEST_MAIN(TestDiagnosticLog)
#include "test_diagnostic_log.moc"
