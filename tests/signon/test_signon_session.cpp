// The two sign-on steps without any window, as the main window and the benchmarks drive
// them. This program links no widgets at all.
#include "signon/SignOnSession.h"
#include "tests/support/ZavDatabases.h"

#include <QTest>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// The cluster's own host is the only preset. It is read at each call, so the cluster has to be
// available by then.
config::DeploymentSettings settings()
{
    config::DeploymentSettings s;
    s.serverPresets = {PgCluster::instance().host()};
    return s;
}

// The server step as the window runs it once it has read the boxes.
signon::ServerStepOutcome serverStep(signon::SignOnSession &session, const QString &password)
{
    // openCompanyList takes the server from these two fields, so they are set before each call.
    // The user "o" is the one both companies are registered for.
    session.vServerIP = PgCluster::instance().host();
    session.vServerPort = PgCluster::instance().port();
    return session.openCompanyList(QStringLiteral("o"), password);
}

// Reads the first column of the open list, with a null as an empty string. Sorting makes the
// comparison independent of the order the query returns.
QStringList applications(signon::SignOnSession &session)
{
    QStringList names;
    db::PgQuery &list = *session.dsEmitentMenuzav;
    for (int row = 0; row < list.recordCount(); ++row)
        names << list.valueAt(row, 0).value_or(QString());
    names.sort();
    return names;
}

} // namespace

// Each test builds its own sessions, so what one leaves open cannot reach the next.
class TestSignOnSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The company list is built once, as no test changes it; the companies' own databases are
    // renewed in init.
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
    }

    // The two companies differ in operator, password and application, so a session that used the
    // wrong one would fail to sign on or show the wrong list. The reset also undoes a login
    // outcome set by an earlier test.
    void init()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::freshCompany(QStringLiteral("firma_b"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("pa"), {QStringLiteral("Vorm")});
        ZavDatabases::addOperator(QStringLiteral("firma_b"), QStringLiteral("ion"), QStringLiteral("pi"), {QStringLiteral("Pelvan")});
    }

    void bothStepsLeaveTheSignedOnContext()
    {
        signon::SignOnSession session(settings());
        QVERIFY(!session.signedOn());
        // A wrong server password is an outcome, not an exception. The list stays closed, and the
        // same session can try again straight away.
        QCOMPARE(serverStep(session, QStringLiteral("gresit")), signon::ServerStepOutcome::PasswordRefused);
        QVERIFY(!session.dsSchemaName->isActive());
        QCOMPARE(serverStep(session, ZavDatabases::serverUserPassword()), signon::ServerStepOutcome::CompanyListOpened);
        QCOMPARE(session.dsSchemaName->recordCount(), 2);
        // The current row chooses the company for the operator step; row 0 is firma_a.
        QCOMPARE(session.dsSchemaName->currentRow(), 0);

        session.vUser = QStringLiteral("ana");
        const signon::OperatorVerdict verdict = session.signOnOperator(QStringLiteral("pa"));
        QCOMPARE(verdict.outcome, signon::OperatorVerdict::Outcome::SignedOn);
        QVERIFY(verdict.notice.isEmpty());
        session.openApplicationsList();
        QCOMPARE(applications(session), QStringList{QStringLiteral("Vorm")});
        // In order: server host, port, company database and operator.
        const signon::SignedOnContext expected{PgCluster::instance().host(), PgCluster::instance().port(),
                                               QStringLiteral("firma_a"), QStringLiteral("ana")};
        QCOMPARE(session.signedOn().value(), expected);

        // A refusal and a bad password leave it as it was.
        ZavDatabases::setLoginOutcome(QStringLiteral("firma_a"), true, false, QStringLiteral("Cont blocat."), QVariant());
        // The password is right here, but the database turns the operator away. That comes back as
        // a verdict with a notice, while the wrong password below throws.
        const signon::OperatorVerdict refused = session.signOnOperator(QStringLiteral("pa"));
        QCOMPARE(refused.outcome, signon::OperatorVerdict::Outcome::Refused);
        // The notice is the text from the database, "Cont blocat.", followed by the program's own
        // sentence.
        QCOMPARE(refused.notice, QStringLiteral("Cont blocat. Nu va puteti loga!"));
        QVERIFY_THROWS_EXCEPTION(signon::SignOnError, session.signOnOperator(QStringLiteral("gresit")));
        QCOMPARE(session.signedOn().value(), expected);
        // The failed attempts closed the application list, although the context still names the
        // last successful sign-on.
        QVERIFY(!session.dsEmitentMenuzav->isActive());
    }

    void sessionsSideBySideKeepToThemselves()
    {
        signon::SignOnSession first(settings());
        signon::SignOnSession second(settings());
        QCOMPARE(serverStep(first, ZavDatabases::serverUserPassword()), signon::ServerStepOutcome::CompanyListOpened);
        // Both sessions have their lists open before either operator signs on, so any state they
        // shared would show in the checks below.
        QCOMPARE(serverStep(second, ZavDatabases::serverUserPassword()), signon::ServerStepOutcome::CompanyListOpened);
        first.vUser = QStringLiteral("ana");
        QCOMPARE(first.signOnOperator(QStringLiteral("pa")).outcome, signon::OperatorVerdict::Outcome::SignedOn);
        first.openApplicationsList();
        // Moves only the second session to firma_b; the first stays on row 0.
        second.dsSchemaName->setCurrentRow(1);
        second.vUser = QStringLiteral("ion");
        QCOMPARE(second.signOnOperator(QStringLiteral("pi")).outcome, signon::OperatorVerdict::Outcome::SignedOn);
        second.openApplicationsList();

        // Checked after both sign-ons, so the second had its chance to disturb the first. Context,
        // application list and open connection are compared separately, since each could be mixed
        // up by itself.
        QCOMPARE(first.signedOn()->companyDatabase, QStringLiteral("firma_a"));
        QCOMPARE(second.signedOn()->companyDatabase, QStringLiteral("firma_b"));
        QCOMPARE(applications(first), QStringList{QStringLiteral("Vorm")});
        QCOMPARE(applications(second), QStringList{QStringLiteral("Pelvan")});
        QCOMPARE(first.con_ZAV.database(), QStringLiteral("firma_a"));
        QCOMPARE(second.con_ZAV.database(), QStringLiteral("firma_b"));
    }
};

// Runs with a core application object only, so no display is needed.
QTEST_GUILESS_MAIN(TestSignOnSession)
#include "test_signon_session.moc"
