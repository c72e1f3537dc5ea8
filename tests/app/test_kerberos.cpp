// Single sign-on with Kerberos, against a KDC of the test's own (realm ZAV.TEST on
// loopback) and the private cluster holding a keytab for postgres/localhost: the server step
// with a ticket and no password, the channel-binding rule that goes with it, Kerberos
// encryption kept off unless the settings allow it, and a refused password still told as such
// while a ticket is on the desktop. The window is driven as a user drives it; the
// administrator's check runs as the built program.
#include "tests/support/KerberosRealm.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QFile>
#include <libpq-fe.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#ifndef ZAV_KEZ_PROGRAM
#error "ZAV_KEZ_PROGRAM must name the built program"
#endif

using testsupport::KerberosRealm;
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kRefused = QStringLiteral("Utilizatorul sau parola nu sunt corecte!");
const QString kTicketPassword = QStringLiteral("bilet-o-7");

// The server's name in its principal: the server box must hold it.
const QString kServerName = QStringLiteral("localhost");

// "o" by Kerberos over TLS, everyone else by SCRAM over TLS.
const QByteArray kKerberosForO = "local all all scram-sha-256\n"
                                 "hostssl all o 127.0.0.1/32 gss include_realm=0 krb_realm=ZAV.TEST\n"
                                 "hostssl all all 127.0.0.1/32 scram-sha-256\n";
// The same, and Kerberos-encrypted links for "o" and the Service account besides.
const QByteArray kKerberosEncryptionToo = "local all all scram-sha-256\n"
                                          "hostgssenc all o 127.0.0.1/32 gss include_realm=0 krb_realm=ZAV.TEST\n"
                                          "hostgssenc all zav 127.0.0.1/32 scram-sha-256\n"
                                          "hostssl all o 127.0.0.1/32 gss include_realm=0 krb_realm=ZAV.TEST\n"
                                          "hostssl all all 127.0.0.1/32 scram-sha-256\n";

struct Run {
    int exitCode = -1;
    QString out;
    QString err; // the diagnostic log
};

} // namespace

class TestKerberos : public QObject {
    Q_OBJECT

    QTemporaryDir files_;
    QString otherAuthority_;

    static KerberosRealm &realm() { return KerberosRealm::instance(); }

    // The window's settings with the first preset the server's principal name.
    static config::DeploymentSettings settings(const QString &sslMode, const QString &channelBinding,
                                               const QString &rootCert = PgCluster::instance().caFile(),
                                               const QString &gssEncMode = {})
    {
        config::DeploymentSettings s = SignOnWindow::defaultSettings();
        s.serverPresets.first() = kServerName;
        s.sslMode = sslMode;
        s.channelBinding = channelBinding;
        s.sslRootCert = rootCert;
        s.gssEncMode = gssEncMode;
        return s;
    }

    // A certificate authority that signed nothing of the cluster's.
    void makeOtherAuthority()
    {
        otherAuthority_ = files_.filePath(QStringLiteral("other-ca.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=other authority"),
                       QStringLiteral("-keyout"), files_.filePath(QStringLiteral("other-ca.key")), QStringLiteral("-out"),
                       otherAuthority_});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
    }

    Run check(const QString &iniText, const QStringList &arguments)
    {
        const QString ini = files_.filePath(QStringLiteral("zav_kez.ini"));
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(iniText.toUtf8());
        file.close();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), files_.path());
        environment.insert(QStringLiteral("ZAV_KEZ_CONFIG"), ini);
        environment.insert(QStringLiteral("PGPASSFILE"), ZavDatabases::passwordFile());
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zav.*=true"));
        realm().addTo(environment);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZAV_KEZ_PROGRAM), arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString checkIni(const QString &sslMode, const QString &rootCert, const QString &channelBinding,
                     const QString &gssEncMode) const
    {
        QString text = QStringLiteral("[servers]\npreset1=%1\n[database]\nsslmode=%2\nsslrootcert=%3\n")
                           .arg(kServerName, sslMode, rootCert);
        if (!channelBinding.isEmpty())
            text += QStringLiteral("channel_binding=%1\n").arg(channelBinding);
        if (!gssEncMode.isEmpty())
            text += QStringLiteral("gssencmode=%1\n").arg(gssEncMode);
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(files_.isValid());
        ZavDatabases::prepare();
        realm().addUser(QStringLiteral("o"), kTicketPassword);
        const QString keytab = files_.filePath(QStringLiteral("postgres.keytab"));
        realm().writeServiceKeytab(QStringLiteral("postgres/localhost"), keytab);
        PgCluster::instance().useKerberosKeytab(keytab);
        makeOtherAuthority();
        // The rig itself: a ticket lands in the realm's own cache, and goes again.
        realm().signIn(QStringLiteral("o"), kTicketPassword);
        QCOMPARE(realm().ticketHolder(), QStringLiteral("o@ZAV.TEST"));
        realm().signOut();
        QCOMPARE(realm().ticketHolder(), QString());
    }

    void init()
    {
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        realm().signIn(QStringLiteral("o"), kTicketPassword);
    }

    void cleanup()
    {
        realm().signOut();
        PgCluster::instance().setAccessRules(PgCluster::instance().defaultAccessRules());
    }

    // ------------------------------------------------------------ the window

    // A ticket and no password: the server step lets "o" in by Kerberos over TLS with the
    // certificate checked. Channel binding, which libpq offers only with SCRAM, is not asked
    // of that check, whatever the settings say; the Service account's connection keeps it.
    void ticketSignsOnWithoutPassword_data()
    {
        QTest::addColumn<QString>("channelBinding");
        QTest::newRow("channel binding required") << QStringLiteral("require");
        QTest::newRow("channel binding preferred") << QStringLiteral("prefer");
    }
    void ticketSignsOnWithoutPassword()
    {
        QFETCH(QString, channelBinding);
        PgCluster::instance().setAccessRules(kKerberosForO);
        SignOnWindow w(settings(QStringLiteral("verify-full"), channelBinding));
        QCOMPARE(w.frmKEZ->cxComboBox1->currentText(), kServerName);
        w.serverStep(QStringLiteral("o"), QString());
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 1);
        // The Service account's connection is up over TLS; with channel_binding=require libpq
        // made it with SCRAM bound to that link, or not at all.
        QVERIFY(PQsslInUse(w.frmKEZ->session().con_KEZ.handle()));
    }

    // Below verify-full the certificate proves nothing about the server, so channel binding
    // stays required, and a Kerberos login, which cannot be bound, is refused.
    void weakerSslModeKeepsChannelBinding()
    {
        PgCluster::instance().setAccessRules(kKerberosForO);
        SignOnWindow w(settings(QStringLiteral("require"), QStringLiteral("require")));
        w.serverStep(QStringLiteral("o"), QString());
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(
                     QStringLiteral("channel binding required but not supported by server's authentication request")),
                 qPrintable(w.notices.errors().first()));
        QVERIFY(w.notices.messages().isEmpty());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    // No ticket on the desktop: refused, and the box says that Kerberos had nothing to give.
    void withoutTicketTheBoxSaysWhy()
    {
        realm().signOut();
        PgCluster::instance().setAccessRules(kKerberosForO);
        SignOnWindow w(settings(QStringLiteral("verify-full"), QStringLiteral("require")));
        w.serverStep(QStringLiteral("o"), QString());
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("No Kerberos credentials available")),
                 qPrintable(w.notices.errors().first()));
        QVERIFY(w.notices.messages().isEmpty());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    // A server that allows Kerberos-encrypted links, and a settings file whose authority did
    // not sign the server's certificate: the certificate is checked as without Kerberos,
    // unless the settings allow Kerberos encryption in its place. Channel binding is left at
    // prefer here: libpq binds only SCRAM over TLS, so the Service account's password login
    // over a Kerberos-encrypted link could not require it.
    void kerberosEncryptionOnlyWhenAllowed_data()
    {
        QTest::addColumn<QString>("gssEncMode");
        QTest::addColumn<bool>("signsOn");
        QTest::newRow("not set") << QString() << false;
        QTest::newRow("disable") << QStringLiteral("disable") << false;
        QTest::newRow("prefer") << QStringLiteral("prefer") << true;
    }
    void kerberosEncryptionOnlyWhenAllowed()
    {
        QFETCH(QString, gssEncMode);
        QFETCH(bool, signsOn);
        PgCluster::instance().setAccessRules(kKerberosEncryptionToo);
        // libpq's own variable must not allow it either.
        qputenv("PGGSSENCMODE", "prefer");
        SignOnWindow w(settings(QStringLiteral("verify-full"), QStringLiteral("prefer"), otherAuthority_, gssEncMode));
        w.serverStep(QStringLiteral("o"), QString());
        qunsetenv("PGGSSENCMODE");
        if (signsOn) {
            QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
            QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
            QVERIFY(PQgssEncInUse(w.frmKEZ->session().con_KEZ.handle()));
            QVERIFY(!PQsslInUse(w.frmKEZ->session().con_KEZ.handle()));
            return;
        }
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("certificate verify failed")),
                 qPrintable(w.notices.errors().first()));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    // A ticket on the desktop and an ordinary SCRAM server that takes Kerberos encryption: a
    // wrong and an empty password are refused passwords, whichever attempts libpq made.
    void refusedPasswordWithTicketOnDesktop_data()
    {
        QTest::addColumn<QString>("gssEncMode");
        QTest::addColumn<QString>("password");
        for (const QString &mode : {QString(), QStringLiteral("prefer")}) {
            const QByteArray name = mode.isEmpty() ? QByteArray("gssencmode not set") : "gssencmode " + mode.toUtf8();
            QTest::newRow(name + ", wrong password") << mode << QStringLiteral("gresit");
            QTest::newRow(name + ", empty password") << mode << QString();
        }
    }
    void refusedPasswordWithTicketOnDesktop()
    {
        QFETCH(QString, gssEncMode);
        QFETCH(QString, password);
        SignOnWindow w(settings(QStringLiteral("verify-full"), QStringLiteral("require"), PgCluster::instance().caFile(),
                                gssEncMode));
        w.serverStep(QStringLiteral("o"), password);
        QCOMPARE(w.notices.messages(), QStringList{kRefused});
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        // The right password still signs on.
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword());
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
    }

    // ------------------------------------------------------------ the check

    // ZAV_KEZ --check --user o localhost:<port>: what it says of Kerberos encryption, of the
    // certificate on a link that may not be TLS, and of the user's single sign-on.
    void checkReport_data()
    {
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<bool>("otherAuthority");
        QTest::addColumn<QString>("channelBinding");
        QTest::addColumn<QString>("gssEncMode");
        QTest::addColumn<bool>("ticket");
        QTest::addColumn<QStringList>("present"); // "status|topic|phrase"
        QTest::addColumn<QStringList>("absent");  // phrases no line may hold

        QTest::newRow("wrong authority, Kerberos encryption offered, not allowed")
            << kKerberosEncryptionToo << "verify-full" << true << "prefer" << QString() << true
            << QStringList{"ok|security|gssencmode not set (so disable)",
                           "error|server|certificate verify failed",
                           "error|server|certificate is not signed by the authority"}
            << QStringList{"certificate matches", "connected as zav"};
        QTest::newRow("wrong authority, Kerberos encryption allowed")
            << kKerberosEncryptionToo << "verify-full" << true << "prefer" << "prefer" << true
            << QStringList{"warning|security|gssencmode prefer (from the settings file)",
                           "ok|server|connected as zav",
                           "warning|server|the link is Kerberos-encrypted (GSSAPI, gssencmode prefer), not TLS",
                           "warning|server|no certificate was checked: the link is Kerberos-encrypted",
                           "ok|single sign-on|o signs on without a password, over a Kerberos-encrypted link"}
            << QStringList{"certificate matches", "TLS in use"};
        QTest::newRow("ticket and a gss line")
            << kKerberosForO << "verify-full" << false << "require" << QString() << true
            << QStringList{"ok|server|certificate matches",
                           "ok|single sign-on|a Kerberos ticket is there for o@ZAV.TEST",
                           "ok|single sign-on|o signs on without a password, over TLS: the server asked for Kerberos "
                           "(GSSAPI) and took the ticket of o@ZAV.TEST"}
            << QStringList{};
        QTest::newRow("no ticket and a gss line")
            << kKerberosForO << "verify-full" << false << "require" << QString() << false
            << QStringList{"ok|single sign-on|no Kerberos ticket on this desktop",
                           "warning|single sign-on|the server asks o for Kerberos (GSSAPI), but the login fails",
                           "warning|single sign-on|No Kerberos credentials available"}
            << QStringList{"signs on without a password"};
        QTest::newRow("ticket, gss line, channel binding below verify-full")
            << kKerberosForO << "require" << false << "require" << QString() << true
            << QStringList{"warning|single sign-on|cannot be bound to the TLS link"}
            << QStringList{"signs on without a password"};
        QTest::newRow("ticket and a SCRAM server")
            << PgCluster::instance().defaultAccessRules() << "verify-full" << false << "require" << QString() << true
            << QStringList{"ok|single sign-on|a Kerberos ticket is there for o@ZAV.TEST",
                           "ok|single sign-on|o does not sign on without a password: the server asks o for a password"}
            << QStringList{"signs on without a password"};
    }
    void checkReport()
    {
        QFETCH(QByteArray, rules);
        QFETCH(QString, sslMode);
        QFETCH(bool, otherAuthority);
        QFETCH(QString, channelBinding);
        QFETCH(QString, gssEncMode);
        QFETCH(bool, ticket);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        PgCluster::instance().setAccessRules(rules);
        if (!ticket)
            realm().signOut();
        const QString ini = checkIni(sslMode, otherAuthority ? otherAuthority_ : PgCluster::instance().caFile(),
                                     channelBinding, gssEncMode);
        const Run result = check(ini, {QStringLiteral("--check"), QStringLiteral("--user"), QStringLiteral("o"),
                                       QStringLiteral("%1:%2").arg(kServerName).arg(PgCluster::instance().port())});
        qInfo().noquote() << "the report:\n" + result.out;
        const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), "the check printed nothing");
        for (const QString &wanted : present) {
            const QStringList parts = wanted.split(u'|');
            const QString start = parts[0].leftJustified(8, u' ') + parts[1] + QStringLiteral(": ");
            const bool found = std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
                return line.startsWith(start) && line.contains(parts[2]);
            });
            QVERIFY2(found, qPrintable(wanted + QStringLiteral("\nin:\n") + result.out));
        }
        for (const QString &phrase : absent)
            QVERIFY2(!result.out.contains(phrase), qPrintable(phrase + QStringLiteral("\nin:\n") + result.out));
        // Any warning or error makes the exit status 1.
        const bool allOk = std::all_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("ok      ")) || line.startsWith(QStringLiteral("          "));
        });
        QCOMPARE(result.exitCode, allOk ? 0 : 1);
        // Neither the report nor the diagnostic log shows a password, the Kerberos one included.
        QVERIFY2(result.err.contains(QStringLiteral("gssencmode")), qPrintable(result.err));
        for (const QString &secret : {kTicketPassword, ZavDatabases::serviceAccountPassword(),
                                      ZavDatabases::serverUserPassword(), PgCluster::instance().superPassword()})
            QVERIFY2(!result.out.contains(secret) && !result.err.contains(secret), "a password was printed");
    }
};

QTEST_MAIN(TestKerberos)
#include "test_kerberos.moc"
