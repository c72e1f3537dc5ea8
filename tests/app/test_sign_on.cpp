/*
 * Drives the sign-on window against a PostgreSQL cluster and checks three sides of the outcome:
 * the notices and pages the user gets, the state of the session behind them, and what the
 * databases recorded. A case goes through serverStep, which logs a server user in and lists its
 * companies, and often on to operatorStep, which signs an operator on to the company in the list's
 * current row. The company databases are rebuilt before each case, but the cluster's roles, the
 * password file and environment variables outlive a case, so a case that changes them has to put
 * them back. A failing QVERIFY or QCOMPARE returns from the function at once, which is why most
 * such clean-up stands before the checks.
 */
#include "credentials/PasswordDigest.h"
#include "db/DbError.h"
#include "db/Statements.h"
#include "tests/support/SignOnWindow.h"
#ifndef _WIN32
#include "tests/support/FakePgServer.h"
#endif
#include "ui/DataGrid.h"
#include "ui/FilterHeader.h"

#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
using testsupport::FakePgServer;
#endif
using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

// Registered in both company databases under the same password but with different applications, so
// the applications list tells which database answered.
const QString kAna = QStringLiteral("ana");
// libpq's words for a closed port; on Windows it adds Winsock's code.
#ifdef _WIN32
const QString kConnectionRefused = QStringLiteral("Connection refused (0x0000274D/10061)");
#else
const QString kConnectionRefused = QStringLiteral("Connection refused");
#endif
// Letters outside ASCII and inner spaces make a lossy conversion or a trim on the way to the
// digest visible as a refused sign-on.
const QString kAnaPassword = QStringLiteral("Secret ăî 1");

// Reads the rows as the grid displays them, not as the dataset holds them: with a filter typed in,
// just the matching rows come back, in display order. An empty grid gives an empty list.
QStringList gridColumn(ui::DataGrid *grid, int column = 0)
{
    QStringList values;
    for (int row = 0; row < grid->displayedRowCount(); ++row)
        values << grid->view()->model()->index(row, column).data().toString();
    return values;
}

// Global because a Qt message handler is a plain function pointer that carries no context. It
// grows over the whole run and is searched once, in cleanupTestCase.
QStringList captured;
// Keeps the text alone and passes nothing on to the handler it replaces, so a message logged
// during the cases is found in the list and not in the output.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured << message;
}

} // namespace

// Qt Test calls the private slots by name: initTestCase once, init before every case and again
// before every row of a table, cleanupTestCase at the end. A slot ending in _data fills the table
// for the slot of the same name without the ending, and QFETCH reads the current row by column
// name.
class TestSignOn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sets up what belongs to the cluster as a whole and so outlasts the rebuilding of databases
    // in init.
    void initTestCase()
    {
        ZavDatabases::prepare();
        // A role belongs to the cluster and not to one database, so it is created once; a second
        // create in init would fail because the role exists. No company is ever added for it,
        // which gives the case with an empty list its user.
        PgCluster::instance().exec(QStringLiteral("postgres"),
                                   QStringLiteral("create role fara login password 'fara-pw';"));
        // Installed last, so the messages collected begin after the preparation.
        qInstallMessageHandler(captureMessages);
    }

    // Builds the same starting point before each case and each table row. Cases rename or drop
    // tables, replace o_login and duplicate operators without undoing it, and rely on this rebuild
    // to keep the damage from the next one.
    void init()
    {
        ZavDatabases::freshManagement();
        // "Beta SRL" is added ahead of "Alfa SA", while the cases expect "Alfa SA" first: the list
        // has to be sorted by name and not by order of insertion. The third argument is the server
        // user whose list the company belongs to.
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        // The last argument marks this company apart from the other two: the lists the cases
        // expect leave it out, although it belongs to the same user. No database is created for it
        // here.
        ZavDatabases::addCompany(QStringLiteral("firma_x"), QStringLiteral("Inchisa SRL"), QStringLiteral("o"), true);
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::freshCompany(QStringLiteral("firma_b"));
        // Two applications here and one in the other company, none in common, so "Bremos" and
        // "Vorm" can have come from firma_a alone.
        ZavDatabases::addOperator(QStringLiteral("firma_a"), kAna, kAnaPassword, {QStringLiteral("Vorm"), QStringLiteral("Bremos")});
        ZavDatabases::addOperator(QStringLiteral("firma_b"), kAna, kAnaPassword, {QStringLiteral("Pelvan")});
        // libpq falls back on PGPASSWORD when it is given no password. A value inherited from the
        // shell, or left by a case that stopped at a failed check, would change who gets in.
        qunsetenv("PGPASSWORD");
    }

    void cleanupTestCase()
    {
        // Nothing the program logged holds a typed password.
        for (const QString &message : std::as_const(captured)) {
            QVERIFY2(!message.contains(kAnaPassword) && !message.contains(ZavDatabases::serverUserPassword()),
                     qPrintable(message));
        }
    }

    // ------------------------------------------------------------ server step

    void serverStepListsTheUsersCompanies()
    {
        // Without arguments serverStep logs in as the server user the companies were added for,
        // with the right password.
        SignOnWindow w;
        w.serverStep();
        // Both kinds of notice go into the failure text, so a failing run shows what the window
        // said and not just that it said something.
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        // The operator page and the applications page stay hidden at this point; each turns up
        // when the step before it has gone through.
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
        QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
        QCOMPARE(gridColumn(w.frmKEZ->cxGrid1), (QStringList{"Alfa SA", "Beta SRL"}));
        QCOMPARE(w.frmKEZ->cxGrid1->view()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Firma"));
        // The dataset's row and the grid's focused row must start out together: operatorStep takes
        // the company from the current row, so a difference would sign the operator on to a
        // company other than the highlighted one.
        QCOMPARE(w.frmKEZ->session().dsSchemaName->currentRow(), 0);
        QCOMPARE(w.frmKEZ->cxGrid1->view()->currentIndex().row(), 0);
        QCOMPARE(w.frmKEZ->session().vServerIP, PgCluster::instance().host());
        QCOMPARE(w.frmKEZ->session().vServerPort, PgCluster::instance().port());
        // The management connection logs in under an account of its own but has to go to the
        // server typed in the box.
        QCOMPARE(w.frmKEZ->session().con_KEZ.server(), PgCluster::instance().host());
        QVERIFY(w.frmKEZ->session().con_KEZ.isConnected());
    }

    // Each row gives the typed password, the value of PGPASSWORD and whether the sign-on is let
    // through. The "wrong" and "empty" rows put the right password into the variable, so they
    // would pass if anything but the box were consulted.
    void serverPasswordIsVerifiedByTheServer_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("pgpassword"); // must never stand in for the typed one
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << ZavDatabases::serverUserPassword() << QByteArray() << true;
        QTest::newRow("wrong") << QStringLiteral("gresit") << ZavDatabases::serverUserPassword().toUtf8() << false;
        // The critical row: libpq treats an empty password as none given and then looks into
        // PGPASSWORD and the password file, both of which hold the right one here.
        QTest::newRow("empty") << QString() << ZavDatabases::serverUserPassword().toUtf8() << false;
        // One added space must be enough for a refusal; trimming the box's text anywhere on the
        // way would let this row in.
        QTest::newRow("trailing space") << ZavDatabases::serverUserPassword() + u' ' << QByteArray() << false;
    }
    // Lays the right password in the places libpq falls back on, then lets the typed text alone
    // decide the outcome.
    void serverPasswordIsVerifiedByTheServer()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, pgpassword);
        QFETCH(bool, accepted);
        // The password file holds the right password for "o" too; it must not be read either.
        {
            // Appending keeps the lines already there, which the management connection needs. The
            // enclosing braces close the file and so flush the new line before the window
            // connects. The fields are host, port, database, user and password, with * matching
            // anything.
            QFile file(ZavDatabases::passwordFile());
            QVERIFY(file.open(QIODevice::Append));
            file.write(QStringLiteral("*:*:*:o:%1\n").arg(ZavDatabases::serverUserPassword()).toUtf8());
        }
        if (!pgpassword.isEmpty())
            qputenv("PGPASSWORD", pgpassword);

        SignOnWindow w;
        w.serverStep(QStringLiteral("o"), password);
        // Put back before the checks, since a failing one leaves the function and the extra line
        // for "o" would reach the cases that follow.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        qunsetenv("PGPASSWORD");
        if (accepted) {
            QVERIFY(w.notices.notices.isEmpty());
            QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
            return;
        }
        // A refused password is an ordinary message and not an error box; the two are collected
        // apart, and the next check makes sure that the error side stays empty.
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        QVERIFY(w.notices.errors().isEmpty());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        // The typed port is stored although the login was refused; just the connection and the
        // list are missing.
        QCOMPARE(w.frmKEZ->session().vServerPort, PgCluster::instance().port());
        QCOMPARE(w.frmKEZ->session().con_KEZ.port(), PgCluster::instance().port());
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
        QVERIFY(!w.frmKEZ->session().dsSchemaName->isActive());
    }

    void refusedServerStepEmptiesAnEarlierList()
    {
        // The first step fills the list with two companies, so that there is something for the
        // refused second step to take away.
        SignOnWindow w;
        w.serverStep();
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 2);
        // Back to the first page by hand, as a user would do; otherwise the check of the active
        // page would see the companies page left over from the first step.
        w.frmKEZ->PageControl1->setCurrentIndex(0);
        w.serverStep(QStringLiteral("o"), QStringLiteral("gresit"));
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        // A refusal empties the list but does not hide the page that an earlier success opened.
        // Compare the refusal in a fresh window, where that page is not visible at all.
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 0);
    }

    void badPortKeepsTheEarlierList()
    {
        // Shows how far a step gets when the port box holds no number: the server's name is taken
        // over, then the conversion fails, before the earlier list is touched.
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->PageControl1->setCurrentIndex(0);
        // A different name in the server box makes it visible that the box was read: the session
        // has the new server afterwards but still the old port.
        w.frmKEZ->cxComboBox1->setEditText(QStringLiteral("alt.server"));
        // The third argument is the text of the port box, here empty.
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), QString());
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("'' is not a valid integer value.")});
        QCOMPARE(w.frmKEZ->session().vServerIP, QStringLiteral("alt.server"));
        QCOMPARE(w.frmKEZ->session().vServerPort, PgCluster::instance().port());
        // The list is closed and refilled later in the step than the port is read, so the two
        // companies loaded earlier are still there.
        QVERIFY(w.frmKEZ->session().dsSchemaName->isActive());
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 2);
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
    }

    void unreachableServerShowsLibpqsMessage()
    {
        SignOnWindow w;
        // Port 1: nothing listens there.
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), QStringLiteral("1"));
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("Connection refused")), qPrintable(w.notices.errors().first()));
        // libpq's lines each on a line of its own, without libpq's tab before the second.
        const QStringList lines = w.notices.errors().first().split(u'\n');
        // libpq reports a refused connection in two lines, the reason and a question to the user;
        // both have to arrive in one box.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("connection to server at \"%1\", port 1 failed: ").arg(PgCluster::instance().host()))
                     && lines[0].endsWith(kConnectionRefused),
                 qPrintable(lines[0]));
        // The doubled punctuation is expected: the question mark is libpq's, and the period is
        // added at the end of an error box's text.
        QCOMPARE(lines[1], QStringLiteral("Is the server running on that host and accepting TCP/IP connections?."));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QVERIFY(!w.frmKEZ->session().dsSchemaName->isActive());
    }

    // A list of hosts in the server box: a refusing first host is passed over for the next;
    // a list libpq would read otherwise ends in an error box and reaches no server.
    void listOfHostsInTheServerBox_data()
    {
        // The error column holds a fragment from the middle of the message, because the message
        // begins with the typed list itself, which differs from row to row.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error"); // what the box says; empty: the company list opens
        // The blank after the comma belongs to the row: a list typed that way must connect as
        // well, and be kept with its blank.
        QTest::newRow("refusing first host") << QStringLiteral("127.0.0.9, %1").arg(PgCluster::instance().host()) << QString();
        // Entries are counted from 1: in "host,,host" the empty one is number 2.
        QTest::newRow("empty entry") << QStringLiteral("%1,,127.0.0.9").arg(PgCluster::instance().host())
                                     << QStringLiteral("is a list of hosts with an empty entry (entry 2)");
        // The port has a box of its own, so a port attached to a host is refused even where it is
        // the right one, as in this row.
        QTest::newRow("host with a port") << QStringLiteral("127.0.0.9,%1:%2")
                                                 .arg(PgCluster::instance().host(), QString::number(PgCluster::instance().port()))
                                          << QStringLiteral("is a list of hosts with a port in");
        QTest::newRow("socket folder") << QStringLiteral("%1,/tmp").arg(PgCluster::instance().host())
                                       << QStringLiteral("names the local socket folder \"/tmp\"");
    }
    // Runs the server step with the list in the box. A row without an error must reach the
    // companies page; the others must stop with one box and no management connection.
    void listOfHostsInTheServerBox()
    {
        QFETCH(QString, server);
        QFETCH(QString, error);
        SignOnWindow w;
        // Set before serverStep, which fills in user, password and port but leaves the server box
        // as it finds it when used like this.
        w.frmKEZ->cxComboBox1->setEditText(server);
        w.serverStep();
        if (error.isEmpty()) {
            QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
            QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
            QCOMPARE(w.frmKEZ->session().vServerIP, server); // kept as typed, for the modules
            return;
        }
        QCOMPARE(w.notices.errors().size(), 1);
        // The start and the fragment are checked separately: the box must quote the list exactly
        // as typed and then name what is wrong with it.
        QVERIFY2(w.notices.errors().first().startsWith(QStringLiteral("The server \"%1\" ").arg(server))
                     && w.notices.errors().first().contains(error),
                 qPrintable(w.notices.errors().first()));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
    }

    void serverUserWithoutCompaniesGetsAnEmptyList()
    {
        SignOnWindow w;
        w.serverStep(QStringLiteral("fara"), QStringLiteral("fara-pw"));
        // Having no companies is not a failure: the login is good, so the page opens without a
        // notice and simply has no rows.
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile"}));
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 0);
        // The companies page lets the user go on without a row. The missing company is noticed in
        // the operator step, which is why the message appears there.
        w.frmKEZ->cxButtonOK_Firme->click();
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
        // No company row: the operator step stops before connecting.
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Nu a fost aleasa nicio firma!")});
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
    }

    void managementPasswordRefusedFailsWhenTheListOpens()
    {
        // The first argument is the service account's password for the management database, the
        // second the one for the company databases. Spoiling just the first makes the server step
        // fail although the user's own login is right.
        ZavDatabases::writePasswordFile(QStringLiteral("gresita"), ZavDatabases::serviceAccountPassword());
        SignOnWindow w;
        w.serverStep();
        // The file is read when a connection opens, so it can be restored as soon as the step is
        // over, ahead of the checks.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        // This failure is an error box with the server's text and not the message about user or
        // password: what the user typed was correct, and the account refused is the program's own.
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("password authentication failed for user \"zav\"")),
                 qPrintable(w.notices.errors().first()));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    // ------------------------------------------------------------ operator step

    void operatorSignsOnAndSeesTheApplications()
    {
        // The whole way through in one go: server step, company OK, operator step, followed by a
        // look at what was sent, what was recorded and what is left in memory.
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile", "Log2", "Aplicatii"}));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        // Sorted first, because the case is about which applications appear and not about their
        // order.
        QStringList apps = gridColumn(w.frmKEZ->cxGrid2);
        apps.sort();
        QCOMPARE(apps, (QStringList{"Bremos", "Vorm"}));
        QCOMPARE(w.frmKEZ->session().vUser, kAna);
        // The first row, "Alfa SA", was never moved away from, hence firma_a. The connection
        // belongs to the service account; the operator is a row in a table there and not a server
        // login.
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("firma_a"));
        QCOMPARE(w.frmKEZ->session().con_ZAV.username(), QStringLiteral("zav"));
        QVERIFY(w.frmKEZ->session().con_ZAV.isConnected());
        QVERIFY(w.frmKEZ->session().dsEmitent->isActive());
        // One press must make one call: o_login records its calls, so a second one would leave a
        // second entry.
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 1);
        // Both connections run over TLS, as the settings ask.
        QCOMPARE(PgCluster::instance().column(QStringLiteral("postgres"),
                                              QStringLiteral("select a.datname || ' ' || s.ssl from pg_stat_activity a "
                                                             "join pg_stat_ssl s using (pid) where a.usename = 'zav' "
                                                             "order by 1")),
                 (QStringList{"firma_a true", "zav_kez true"}));
        // o_login was given the operator, the password box's text and its digest.
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_a"),
                                              QStringLiteral("select pemitent || ' ' || pparolasha || ' ' || pparola_matches from login_calls")),
                 kAna + u' ' + credentials::PasswordDigest(kAnaPassword) + QStringLiteral(" true"));
        // The boxes are never cleared.
        QCOMPARE(w.frmKEZ->Edit3->text(), kAnaPassword);
        // The password and its digest do not stay in the statements' parameters once sent.
        const signon::SignOnSession &session = w.frmKEZ->session();
        // o_login ran and its outputs were read by now, so a null here means that the value was
        // cleared after sending, not that it was never set.
        QVERIFY(session.o_login->ParamByName(QStringLiteral("pParola")).IsNull());
        QVERIFY(session.o_login->ParamByName(QStringLiteral("pParolaSHA")).IsNull());
        QVERIFY(session.dsEmitent->ParamByName(QStringLiteral("operator_parola_sha")).IsNull());
        // The name is still there, which shows that the clearing is aimed at the password and the
        // digest and does not wipe the parameters as a whole.
        QCOMPARE(session.o_login->ParamByName(QStringLiteral("pEmitent")).AsString(), kAna);
    }

    void chosenCompanyIsTheCurrentRowAtThePress()
    {
        // The company is not fixed by the company page's OK. What counts is the row that is
        // current when the operator's OK is pressed.
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.frmKEZ->cxGrid1->focusDisplayRow(1); // after the company OK: "Beta SRL"
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("firma_b"));
        // "Pelvan" is registered in firma_b alone, so the list must have been read from there.
        QCOMPARE(gridColumn(w.frmKEZ->cxGrid2), QStringList{QStringLiteral("Pelvan")});
        // Moving back to the first row and pressing the operator's OK once more goes to
        // "Alfa SA": the company is read at each press.
        w.frmKEZ->cxGrid1->focusDisplayRow(0);
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("firma_a"));
        // One call in each database: the press for "Beta SRL" made no call in firma_a, and the way
        // back made none in firma_b.
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 1);
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_b")), 1);
    }

    void filterRowNarrowsTheCompanyListAndMovesTheChoice()
    {
        SignOnWindow w;
        w.serverStep();
        // The grid's first line edit serves as the filter box over the only column the case needs.
        QLineEdit *filter = w.frmKEZ->cxGrid1->findChild<QLineEdit *>();
        QVERIFY(filter);
        // Typed key by key, as the filter reacts to editing. Lower-case "bet" must find "Beta
        // SRL".
        QTest::keyClicks(filter, QStringLiteral("bet"));
        QCOMPARE(gridColumn(w.frmKEZ->cxGrid1), QStringList{QStringLiteral("Beta SRL")});
        // Before typing, the current row was "Alfa SA", which the filter hides. The dataset has to
        // follow to the row still displayed, or the operator would be signed on to a company no
        // longer on the screen.
        QCOMPARE(w.frmKEZ->session().dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString(), QStringLiteral("firma_b"));
        filter->clear();
        QCOMPARE(w.frmKEZ->cxGrid1->displayedRowCount(), 2);
    }

    // Three ways to fail the check of name and digest. The last row uses the right password, so
    // there the number of matching rows is the sole reason to stop.
    void wrongPasswordOrDuplicateOperatorStopsBeforeLogin_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("wrong password") << QStringLiteral("gresit") << false;
        QTest::newRow("empty password") << QString() << false;
        QTest::newRow("two rows with the same name and digest") << kAnaPassword << true;
    }
    // The check wants exactly one matching row: none and two end in the same error box, and
    // o_login is not called in either case.
    void wrongPasswordOrDuplicateOperatorStopsBeforeLogin()
    {
        QFETCH(QString, password);
        QFETCH(bool, duplicate);
        if (duplicate) {
            // The primary key has to go first, or the insert would be rejected. Selecting the
            // table into itself doubles each row, which leaves two identical rows for the
            // operator. The next init rebuilds the database.
            PgCluster::instance().exec(QStringLiteral("firma_a"),
                                       QStringLiteral("alter table emitent drop constraint emitent_pkey;\n"
                                                      "insert into emitent select * from emitent;"));
        }
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, password);
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("Datele de logare nu sunt corecte!")});
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 0);
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile", "Log2"}));
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
        // The name is stored before it is checked, so it is there after a refusal as well. Nobody
        // may take vUser alone as a sign that someone is signed on.
        QCOMPARE(w.frmKEZ->session().vUser, kAna);
        // A refusal at this point leaves the company connection and the check's result open; only
        // the applications page stays hidden.
        QVERIFY(w.frmKEZ->session().con_ZAV.isConnected());
        QVERIFY(w.frmKEZ->session().dsEmitent->isActive());
    }

    void emptyPasswordPassesWhenItIsTheStoredOne()
    {
        // An empty password is not refused for being empty. It goes through the same comparison as
        // others, and for this operator it is the stored one.
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("gol"), QString(), {QStringLiteral("Vorm")});
        SignOnWindow w;
        w.serverStep();
        // The company page's OK was not pressed: the operator step works without it and takes the
        // current first row, "Alfa SA".
        w.operatorStep(QStringLiteral("gol"), QString());
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    // Covers the combinations of o_login's outputs. loged_in decides whether the operator gets in;
    // danusuperlogin decides whether the detailed text is shown. With danusuperlogin true, a
    // success reports the days left and a refusal gives log_err as its reason; with it false, a
    // success is silent and a refusal uses the general text. NULL counts as false for both flags.
    void loginOutcomes_data()
    {
        QTest::addColumn<QVariant>("danusuperlogin");
        QTest::addColumn<QVariant>("logedIn");
        QTest::addColumn<QVariant>("logErr");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::addColumn<bool>("signedOn");
        // An invalid QVariant is used for SQL NULL.
        const QVariant null;
        QTest::newRow("in, with the validity message") << QVariant(true) << QVariant(true) << null << QVariant(14)
                                                       << "Parola mai este valabila inca 14 zile." << true;
        // Zero days left still lets the operator in: the number is reported, not judged.
        QTest::newRow("in, 0 days") << QVariant(true) << QVariant(true) << null << QVariant(0)
                                    << "Parola mai este valabila inca 0 zile." << true;
        // A NULL number becomes an empty text in the middle of the sentence, hence the two blanks
        // in a row.
        QTest::newRow("in, NULL days") << QVariant(true) << QVariant(true) << null << null
                                       << "Parola mai este valabila inca  zile." << true;
        // Neither the reason nor the 3 days may show up here: with danusuperlogin false, both are
        // ignored on success.
        QTest::newRow("in, silently") << QVariant(false) << QVariant(true) << QVariant(QStringLiteral("ignored")) << QVariant(3)
                                      << QString() << true;
        QTest::newRow("refused with a reason") << QVariant(true) << QVariant(false) << QVariant(QStringLiteral("Cont blocat."))
                                               << null << "Cont blocat. Nu va puteti loga!" << false;
        // The reason is put in front of the fixed ending, so a NULL one leaves the message
        // starting with a blank.
        QTest::newRow("refused, NULL reason") << QVariant(true) << QVariant(false) << null << null
                                              << " Nu va puteti loga!" << false;
        QTest::newRow("refused plainly") << QVariant(false) << QVariant(false) << QVariant(QStringLiteral("x")) << null
                                         << "User Name sau password, gresite. Incearca din nou..." << false;
        // Anything but a true loged_in is a refusal, so a missing answer can't open the
        // applications.
        QTest::newRow("NULL loged_in lets nobody in") << QVariant(false) << null << null << null
                                                      << "User Name sau password, gresite. Incearca din nou..." << false;
        QTest::newRow("NULL danusuperlogin counts as false") << null << QVariant(true) << null << QVariant(5) << QString() << true;
        QTest::newRow("all NULL") << null << null << null << null
                                  << "User Name sau password, gresite. Incearca din nou..." << false;
    }
    // Makes o_login return the row's values, signs on with correct credentials so that these
    // values alone decide, then checks message, page and applications list together.
    void loginOutcomes()
    {
        QFETCH(QVariant, danusuperlogin);
        QFETCH(QVariant, logedIn);
        QFETCH(QVariant, logErr);
        QFETCH(QVariant, days);
        QFETCH(QString, message);
        QFETCH(bool, signedOn);
        // Has to come before the operator step, which is when the function is called.
        ZavDatabases::setLoginOutcome(QStringLiteral("firma_a"), danusuperlogin, logedIn, logErr, days);
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QVERIFY2(w.notices.errors().isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        // A null QString in the table means that no message may appear at all; it is told apart
        // from a text by isNull.
        QCOMPARE(w.notices.messages(), message.isNull() ? QStringList() : QStringList{message});
        QCOMPARE(w.visiblePages().contains(QStringLiteral("Aplicatii")), signedOn);
        QCOMPARE(w.activePage(), signedOn ? QStringLiteral("Aplicatii") : QStringLiteral("Log2"));
        // The applications query is opened for a successful sign-on alone, so its state must agree
        // with the page's.
        QCOMPARE(w.frmKEZ->session().dsEmitentMenuzav->isActive(), signedOn);
    }

    void failedSignOnLeavesAplicatiiEmptyAndTheNewName()
    {
        // A success followed by a failure in the same window, to see what remains of the first.
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
        // No operator of this name is in the table, so the check finds no row.
        w.operatorStep(QStringLiteral("ion"), QStringLiteral("x"));
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("Datele de logare nu sunt corecte!")});
        QCOMPARE(w.frmKEZ->session().vUser, QStringLiteral("ion"));
        QVERIFY(w.visiblePages().contains(QStringLiteral("Aplicatii")));
        // The page opened by the first operator stays visible, but its rows are gone: the
        // applications of one operator must not remain under another's name.
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 0);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii")); // no Page changed
    }

    void companyDatabaseMissingOrPasswordRefused()
    {
        // The name sorts ahead of "Alfa SA", which makes this company the first row. It is entered
        // in the management database without a database of its own being created.
        ZavDatabases::addCompany(QStringLiteral("firma_lipsa"), QStringLiteral("Aaa Lipsa"), QStringLiteral("o"));
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword); // first row: "Aaa Lipsa", whose database does not exist
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("database \"firma_lipsa\" does not exist")),
                 qPrintable(w.notices.errors().first()));
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        // The name is set on the connection before the attempt to open it, and a failure does not
        // take it back.
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("firma_lipsa"));

        // Now the second password is the wrong one. The list was loaded earlier over the
        // management connection, so the failure shows up with the company's connection.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), QStringLiteral("gresita"));
        // Without this the first failure would still be counted and the check for exactly one
        // error would not hold.
        w.notices.clear();
        // With the added company in front, row 1 is "Alfa SA", whose database does exist.
        w.frmKEZ->cxGrid1->focusDisplayRow(1);
        w.operatorStep(kAna, kAnaPassword);
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("password authentication failed for user \"zav\"")),
                 qPrintable(w.notices.errors().first()));
    }

    void failingApplicationsListKeepsWhatLoginRecorded()
    {
        // The table is renamed and not dropped, so the case can bring it back with its rows for
        // the second attempt below.
        PgCluster::instance().exec(QStringLiteral("firma_a"), QStringLiteral("alter table emitent_menuzav rename to meniu_vechi"));
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("emitent_menuzav")), qPrintable(w.notices.errors().first()));
        // The sign-on itself was accepted, but the page opens only once its list has been read.
        QVERIFY(!w.visiblePages().contains(QStringLiteral("Aplicatii")));
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
        // o_login ran in a transaction of its own: what it recorded stays.
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 1);
        // The connection is fit for the next press.
        PgCluster::instance().exec(QStringLiteral("firma_a"), QStringLiteral("alter table meniu_vechi rename to emitent_menuzav"));
        w.notices.clear();
        // The same window and the same connection: a failed statement must not leave them unable
        // to run the whole operator step again.
        w.operatorStep(kAna, kAnaPassword);
        QVERIFY(w.notices.notices.isEmpty());
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
    }

    void failingLoginCallShowsTheServersMessage()
    {
        // o_login writes its record into this table, so the call itself now raises an error on the
        // server, after the check of name and password has passed.
        PgCluster::instance().exec(QStringLiteral("firma_a"), QStringLiteral("drop table login_calls"));
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("login_calls")), qPrintable(w.notices.errors().first()));
        // The statement after the failed one has no result, while the one before it, the
        // credential check, keeps its own.
        QVERIFY(!w.frmKEZ->session().dsEmitentMenuzav->isActive());
        QVERIFY(w.frmKEZ->session().con_ZAV.isConnected());
        QVERIFY(w.frmKEZ->session().dsEmitent->isActive());
        // The pipeline was emptied: the connection takes the next statement, here the
        // password window's, which reads the operator's row on it.
        TfrmParola &passwordWindow = *w.frmKEZ->passwordWindow();
        // The password window runs its query on the company connection. Were an answer of the
        // failed step still pending there, this read would fail or pick up the wrong result.
        passwordWindow.prepareAndShow(kAna);
        QVERIFY(w.frmKEZ->session().con_ZAV.isConnected());
        QCOMPARE(passwordWindow.dsEmitent->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString(),
                 credentials::PasswordDigest(kAnaPassword));
    }

    void refusedLoginWinsWhenBothConnectionsFail()
    {
        // Both logins of the server step go wrong: the management one through the password file,
        // the user's own through the typed text.
        ZavDatabases::writePasswordFile(QStringLiteral("gresita"), ZavDatabases::serviceAccountPassword());
        SignOnWindow w;
        w.serverStep(QStringLiteral("o"), QStringLiteral("tot-gresit"));
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        // Of the two failures just the user's own is shown, whichever came in first: it is the one
        // the user can correct by typing again.
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        QVERIFY(w.notices.errors().isEmpty());
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
        // Besides being closed, the other connection must not be left halfway through opening, or
        // a later step would meet an attempt still under way.
        QVERIFY(!w.frmKEZ->session().con_KEZ.isOpening());
    }

    // Holds the program to its four statements, one call each, by comparing the server's own
    // record with the texts the statement factories produce.
    void signOnSendsOnlyTheProgramsFourStatements()
    {
        PgCluster &cluster = PgCluster::instance();
        // The extension records statements for the whole cluster, so reading it from the postgres
        // database also covers those run in the management and company databases.
        cluster.exec(QStringLiteral("postgres"), QStringLiteral("create extension if not exists pg_stat_statements"));
        // Forgets the statements of earlier cases; otherwise their calls would be added to the
        // counts.
        cluster.exec(QStringLiteral("postgres"), QStringLiteral("select pg_stat_statements_reset()"));
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        // Every statement the server ran for the program's logins, with its count of calls.
        const QStringList ran = cluster.column(
            QStringLiteral("postgres"),
            QStringLiteral("select r.rolname || ' ' || s.calls || ' ' || s.query from pg_stat_statements s "
                           "join pg_roles r on r.oid = s.userid where r.rolname in ('zav', 'o') order by s.query"));
        // The factories want a connection to attach a statement to. This one is never opened,
        // since only the texts are needed.
        db::PgConnection none(QStringLiteral("none"));
        QStringList expected;
        for (const QByteArray &text : {db::statements::makeSchemaNameQuery(&none)->sentText(),
                                       db::statements::makeCredentialCheckQuery(&none)->sentText(),
                                       db::statements::makeLoginCall(&none)->sentText(),
                                       db::statements::makeApplicationsQuery(&none)->sentText()}) {
            // The server keeps a statement's text without its closing semicolon.
            QString statement = QString::fromUtf8(text);
            // Strips the semicolon together with line ends before or after it, in whatever order
            // they come: "select 1;\n" loses the line end, then the semicolon.
            while (statement.endsWith(u';') || statement.endsWith(u'\n') || statement.endsWith(u'\r'))
                statement.chop(1);
            // Expected for "zav" with one call each. The query asks for "o" as well, so a
            // statement run under the user's own login would turn up as an extra line and fail the
            // comparison.
            expected << QStringLiteral("zav 1 ") + statement;
        }
        // The prefix is the same in each line, so this orders by statement text, as the query's
        // order by does.
        expected.sort();
        QCOMPARE(ran, expected);
    }

    void repeatedServerStepWithAnotherUserReplacesTheList()
    {
        // Roles are not rebuilt by init, so this one is dropped again below, before the first
        // check can leave the function.
        PgCluster::instance().exec(QStringLiteral("postgres"), QStringLiteral("create role alt login password 'alt-pw';"));
        ZavDatabases::addCompany(QStringLiteral("firma_c"), QStringLiteral("Gama SRL"), QStringLiteral("alt"));
        SignOnWindow w;
        w.serverStep();
        // Moves to the second row, which the new list of one company does not have: the position
        // must go back to 0 and not be carried over.
        w.frmKEZ->cxGrid1->focusDisplayRow(1);
        w.serverStep(QStringLiteral("alt"), QStringLiteral("alt-pw"));
        PgCluster::instance().exec(QStringLiteral("postgres"), QStringLiteral("drop role alt;"));
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(gridColumn(w.frmKEZ->cxGrid1), QStringList{QStringLiteral("Gama SRL")});
        QCOMPARE(w.frmKEZ->session().dsSchemaName->currentRow(), 0);
        QCOMPARE(w.frmKEZ->session().dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString(),
                 QStringLiteral("firma_c"));
    }

    void storedDigestInCapitalsNeverMatches()
    {
        // The digests are compared as text, with case: the same hexadecimal digits in capitals are
        // a different text, so the right password finds no row.
        PgCluster::instance().exec(QStringLiteral("firma_a"),
                                   QStringLiteral("update emitent set operator_parola_sha = upper(operator_parola_sha)"));
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("Datele de logare nu sunt corecte!")});
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 0);
    }

    // ------------------------------------------------------------ what the boxes say is what is checked

    void emptyUserBoxIsRefusedWithoutConnecting()
    {
        // libpq would take PGUSER, or the system's login name, for an empty user.
        qputenv("PGUSER", "o");
        // Password and PGUSER fit together here, so a login under the variable's name would be
        // possible if the empty box were passed on to libpq.
        SignOnWindow w;
        // Nothing listens on port 1: connecting at all would end in an error box.
        w.serverStep(QString(), ZavDatabases::serverUserPassword(), QStringLiteral("1"));
        // The step is over by now; removed ahead of the checks so that a failing one does not
        // leave it set for later cases.
        qunsetenv("PGUSER");
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        QVERIFY(w.notices.errors().isEmpty());
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    void emptyServerBoxMeansThisComputer()
    {
        // A host under .invalid never resolves, so going by the variable would end in an error
        // box.
        qputenv("PGHOST", "db.invalid");
        SignOnWindow w;
        w.frmKEZ->cxComboBox1->setEditText(QString());
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        // Removed after the operator step and not earlier, because the company connection is
        // opened there and reads the same environment.
        qunsetenv("PGHOST");
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        // The session keeps the box's text as typed, that is empty, while the connections and the
        // record of the sign-on carry the name it was turned into.
        QCOMPARE(w.frmKEZ->session().vServerIP, QString());
        QCOMPARE(w.frmKEZ->session().con_KEZ.server(), QStringLiteral("localhost"));
        QCOMPARE(w.frmKEZ->session().signedOn()->server, QStringLiteral("localhost"));
    }

    void libpqEnvironmentNeverStandsInForABox()
    {
        // libpq reads the service PGSERVICE names (an unknown one fails every connection):
        // this one names every value the program owns, each pointing elsewhere.
        QTemporaryDir folder;
        // Kept in a temporary folder that is deleted with the object at the end of the case;
        // PGSERVICEFILE leads libpq to it.
        QFile services(folder.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[nimic]\nhost=db.invalid\nhostaddr=192.0.2.1\nport=1\nuser=nimeni\ndbname=nimic\n"
                       "options=-c search_path=nimic\n");
        services.close();
        // The same elsewhere-pointing values a second time, now as single variables, so both of
        // libpq's sources are tried at once.
        const QList<std::pair<const char *, QByteArray>> environment{
            {"PGHOST", "db.invalid"},       {"PGHOSTADDR", "192.0.2.1"}, {"PGPORT", "1"},
            {"PGUSER", "nimeni"},           {"PGDATABASE", "nimic"},     {"PGSERVICE", "nimic"},
            {"PGOPTIONS", "-c search_path=nimic"}, {"PGSERVICEFILE", services.fileName().toLocal8Bit()}};
        for (const auto &[name, value] : environment)
            qputenv(name, value);
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        // The results are taken while the variables are set and checked after they are removed, so
        // that a failed sign-on does not leave them behind.
        const QStringList errors = w.notices.errors();
        const QString page = w.activePage();
        // The program's own environment is left as it found it.
        for (const auto &[name, value] : environment) {
            // Setting the variables aside inside the process for the time of a connection would be
            // fine only if they came back unchanged, which this compares byte by byte.
            QCOMPARE(qgetenv(name), value);
            qunsetenv(name);
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
        QCOMPARE(page, QStringLiteral("Aplicatii"));
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
    }

    void onlyARefusedPasswordReadsAsOne_data()
    {
        // The role in each row exists and has a password but may not log in. That gives two
        // different refusals from the server for one role, of which just one is about the
        // password.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message"); // the message box; empty: an error box instead
        QTest::addColumn<QString>("error");
        // With the right password the server gets past authentication and then refuses the role
        // itself; calling that a wrong password would send the user in the wrong direction.
        QTest::newRow("a role that may not log in") << QStringLiteral("blocat") << QStringLiteral("blocat-pw") << QString()
                                                    << QStringLiteral("role \"blocat\" is not permitted to log in");
        // The password is checked before the permission to log in, so the wrong one is what gets
        // reported here.
        QTest::newRow("the same role, a wrong password") << QStringLiteral("blocat") << QStringLiteral("gresit")
                                                         << QStringLiteral("Utilizatorul sau parola nu sunt corecte!") << QString();
        // The server quotes the typed name after its own code: a code-shaped text in the name
        // is neither the refusal's code nor taken out of the message.
        QTest::newRow("a name holding a refused password's code")
            << QStringLiteral("blocat:  28P01: x") << QStringLiteral("blocat-pw") << QString()
            << QStringLiteral("role \"blocat:  28P01: x\" is not permitted to log in");
    }
    // Creates the row's role, tries it at the server step and checks that exactly one of the two
    // kinds of notice appears.
    void onlyARefusedPasswordReadsAsOne()
    {
        QFETCH(QString, role);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, error);
        // Inside a quoted SQL name a double quote is written twice; the rows' names contain blanks
        // and colons, hence the quoting.
        const QString quoted = QString(role).replace(u'"', QStringLiteral("\"\""));
        PgCluster::instance().exec(QStringLiteral("postgres"),
                                   QStringLiteral("create role \"%1\" nologin password 'blocat-pw';").arg(quoted));
        SignOnWindow w;
        w.serverStep(role, password);
        // Dropped before the checks: a role left behind would make the create of the next row
        // using the same name fail.
        PgCluster::instance().exec(QStringLiteral("postgres"), QStringLiteral("drop role \"%1\";").arg(quoted));
        QCOMPARE(w.notices.messages(), message.isEmpty() ? QStringList() : QStringList{message});
        if (error.isEmpty()) {
            QVERIFY(w.notices.errors().isEmpty());
        } else {
            QCOMPARE(w.notices.errors().size(), 1);
            QVERIFY2(w.notices.errors().first().contains(error), qPrintable(w.notices.errors().first()));
        }
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
    }

    void textHoldingANulCharacterIsRefused_data()
    {
        QTest::addColumn<bool>("onTheServerPage");
        QTest::newRow("server-page password") << true;
        QTest::newRow("operator password") << false;
    }
    // A password may contain a NUL character, but libpq takes C strings, which end at the first
    // one. Such text has to be refused with an error box before it is sent.
    void textHoldingANulCharacterIsRefused()
    {
        QFETCH(bool, onTheServerPage);
        // libpq would read both only up to the NUL, and so check a shorter password.
        const QString serverPassword = ZavDatabases::serverUserPassword() + (onTheServerPage ? QStringLiteral("\u0000x") : QString());
        // The stored password contains the NUL too, and QStringLiteral keeps it because it takes
        // the length from the literal. The typed text is thus the operator's true password, and
        // the refusal is due to the character alone.
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("nul"), QStringLiteral("secret\u0000x"), {QStringLiteral("Vorm")});
        SignOnWindow w;
        // In the first row the part before the NUL is the valid password, so a cut-off text would
        // be let in and would show as a missing error.
        w.serverStep(QStringLiteral("o"), serverPassword);
        if (!onTheServerPage)
            w.operatorStep(QStringLiteral("nul"), QStringLiteral("secret\u0000x"));
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("NUL character (U+0000)")), qPrintable(w.notices.errors().first()));
        QVERIFY(w.notices.messages().isEmpty());
        // The page that a success would have opened: the companies for the server password, the
        // applications for the operator's.
        QVERIFY(!w.visiblePages().contains(onTheServerPage ? QStringLiteral("FirmeDisponibile") : QStringLiteral("Aplicatii")));
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")), 0);
    }

    void unansweredStatementIsCancelledAtTheDeadline()
    {
        PgCluster &cluster = PgCluster::instance();
        // Makes the call run on without an answer, so the limit set below is what ends it.
        ZavDatabases::makeLoginSleep(QStringLiteral("firma_a"));
        config::DeploymentSettings settings = SignOnWindow::defaultSettings();
        // One second keeps the case short; it applies to this window's settings and not to the
        // defaults used elsewhere.
        settings.replyTimeoutSeconds = 1;
        SignOnWindow w(settings);
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.errors(),
                 QStringList{QStringLiteral("con_ZAV: the server did not answer in time; the statement was cancelled and "
                                            "the connection closed.")});
        // The connection is closed and not reused, since an answer to the cancelled statement
        // could still arrive on it.
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        // The company OK was not pressed, so the page is still the one on which the operator step
        // was started.
        QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
        // The server was told to stop: the call does not run on to its end.
        QTRY_COMPARE_WITH_TIMEOUT(cluster.scalar(QStringLiteral("postgres"),
                                                 QStringLiteral("select count(*) from pg_stat_activity where usename = 'zav' "
                                                                "and query like '%o_login%'")),
                                  QStringLiteral("0"), 10000);

        // The next press connects again and goes through.
        ZavDatabases::restoreLogin(QStringLiteral("firma_a"));
        w.notices.clear();
        w.operatorStep(kAna, kAnaPassword);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    // ------------------------------------------------------------ no password in the clear
    // The stand-in server is POSIX-only: the Windows build leaves these cases to Linux,
    // where they check libpq's own behaviour, the same code on both systems.
#ifndef _WIN32

    void noPasswordForAServerThatAsksForItUnprotected_data()
    {
        // The ask column is an int because the enumeration would need registering as a meta type
        // to be fetched; the case converts it back.
        QTest::addColumn<int>("ask");
        QTest::addColumn<QString>("sslmode");        // empty: libpq's own default
        QTest::addColumn<QString>("channelBinding"); // empty: libpq's own default
        QTest::addColumn<QString>("refusal");        // what the error box says; empty: the password went
        const int clear = int(FakePgServer::Ask::Cleartext);
        const int md5 = int(FakePgServer::Ask::Md5);
        const QString unbound = QStringLiteral("channel binding required but not supported by server's authentication request");
        QTest::newRow("clear text, channel_binding=require") << clear << QString() << "require" << unbound;
        QTest::newRow("md5, channel_binding=require") << md5 << QString() << "require" << unbound;
        // Refused one stage earlier than the rows above: the fake offers no TLS, so with
        // verify-full the connection ends before any authentication request, which is why the
        // expected text speaks of SSL and not of channel binding.
        QTest::newRow("clear text, the hardened settings")
            << clear << "verify-full" << "require" << "server does not support SSL, but SSL was required";
        // What the test would see if the setting did nothing: libpq's defaults answer.
        QTest::newRow("clear text, libpq's defaults") << clear << QString() << QString() << QString();
        // The rows without settings are the counter-check: they prove that the fake does receive
        // passwords when nothing holds libpq back, and so that an empty record in the other rows
        // means something.
        QTest::newRow("md5, libpq's defaults") << md5 << QString() << QString() << QString();
    }
    // Points the window and two connections of its own at the fake server, then asks the fake what
    // it was sent. With a refusal expected, no login may carry a password; without one, both
    // users' passwords must have arrived.
    void noPasswordForAServerThatAsksForItUnprotected()
    {
        QFETCH(int, ask);
        QFETCH(QString, sslmode);
        QFETCH(QString, channelBinding);
        QFETCH(QString, refusal);
        FakePgServer fake{FakePgServer::Ask(ask)};
        // The Service account's password is there for any port, the fake's too.
        {
            QFile file(ZavDatabases::passwordFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword()).toUtf8());
        }
        // Empty settings leave the choice to libpq; the rest of the settings are the ones the
        // other cases use.
        config::DeploymentSettings settings = SignOnWindow::defaultSettings();
        settings.sslMode = sslmode;
        settings.channelBinding = channelBinding;
        SignOnWindow w(settings);
        w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), QString::number(fake.port()));

        // The management and company connections as the program sets them up (a sign-on
        // session made from the same settings as the window's), each on its own: during the
        // server step the check's refusal may close the other first.
        signon::SignOnSession session(settings);
        QStringList connectionErrors;
        for (db::PgConnection *connection : {&session.con_KEZ, &session.con_ZAV}) {
            connection->setServer(PgCluster::instance().host());
            connection->setPort(fake.port());
            connection->setDatabase(connection == &session.con_KEZ ? QStringLiteral("zav_kez") : QStringLiteral("firma_a"));
            // Adds one entry per connection either way. "connected" contains none of the expected
            // refusals, so a connection that opens against expectation fails the check further
            // down.
            try {
                connection->Open();
                connectionErrors << QStringLiteral("connected");
            } catch (const db::DbError &error) {
                connectionErrors << error.message();
            }
        }
        // The file was truncated above, so the entries that the other cases need are written anew
        // before any check.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        // The fake may still be finishing a login when the client side is done; reading its record
        // earlier could miss a password sent last.
        QVERIFY(fake.waitUntilIdle(10000));
        const QList<FakePgServer::Login> logins = fake.logins();

        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        if (!refusal.isEmpty()) {
            // Goes through the logins of the window and of the two separate connections alike; the
            // failure text names the user concerned.
            for (const FakePgServer::Login &login : logins)
                QVERIFY2(!login.passwordSent, qPrintable(login.user + u' ' + QString::fromUtf8(login.password)));
            // libpq's own words, in a box a person can read.
            QCOMPARE(w.notices.errors().size(), 1);
            const QString box = w.notices.errors().first();
            // One box, although both connections of the server step fail. The tab that libpq puts
            // before continuation lines must not show in it.
            QVERIFY2(box.startsWith(QStringLiteral("connection to server at \"%1\", port %2 failed: ")
                                        .arg(PgCluster::instance().host())
                                        .arg(fake.port()))
                         && box.contains(refusal) && !box.contains(u'\t'),
                     qPrintable(box));
            QVERIFY(w.notices.messages().isEmpty());
            for (const QString &error : std::as_const(connectionErrors))
                QVERIFY2(error.contains(refusal), qPrintable(error));
            return;
        }
        // Without the setting the same fake gets every password: the one typed on "Log1",
        // and the Service account's, in clear text or as an MD5 digest.
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Utilizatorul sau parola nu sunt corecte!")});
        // Keyed by user, so several logins of the service account come down to the last one;
        // logins that broke off without a password are left out.
        QMap<QString, QByteArray> sent;
        for (const FakePgServer::Login &login : logins) {
            if (login.passwordSent)
                sent.insert(login.user, login.password);
        }
        QVERIFY2(sent.contains(QStringLiteral("o")) && sent.contains(QStringLiteral("zav")), qPrintable(sent.keys().join(u',')));
        for (const auto &[user, password] : {std::pair{QStringLiteral("o"), ZavDatabases::serverUserPassword()},
                                             std::pair{QStringLiteral("zav"), ZavDatabases::serviceAccountPassword()}}) {
            // A clear-text password can be compared as it is. An MD5 answer depends on a salt
            // chosen by the server, so just its form is checked: "md5" and 32 hexadecimal digits,
            // 3 + 32 = 35 characters.
            if (ask == int(FakePgServer::Ask::Cleartext))
                QCOMPARE(sent.value(user), password.toUtf8());
            else
                QVERIFY(sent.value(user).startsWith("md5") && sent.value(user).size() == 35);
        }
    }

#endif

    // ------------------------------------------------------------ nothing left over, nothing hidden

    void loginOutputsNeverSurviveFromAnEarlierCall_data()
    {
        // Two replacements for o_login that give no value for loged_in: one has the column but
        // returns no row, the other returns a single unnamed boolean.
        QTest::addColumn<QString>("function");
        QTest::newRow("no row") << QStringLiteral(
            "create function o_login(pemitent text, pparola text, pparolasha text) "
            "returns table (danusuperlogin boolean, loged_in boolean, log_err text, nrzile integer) "
            "language sql as 'select true, true, null::text, 1 where false'");
        QTest::newRow("one column") << QStringLiteral(
            "create function o_login(pemitent text, pparola text, pparolasha text) returns boolean "
            "language sql as 'select false'");
    }
    // Signs on to a company that answers true and then to one that answers nothing. If the outputs
    // were not reset between calls, the true of the first would let the operator into the second.
    void loginOutputsNeverSurviveFromAnEarlierCall()
    {
        QFETCH(QString, function);
        // The old function must be dropped, as create or replace can't change a return type. Its
        // grants go with it, so the service account is given the right to execute the new one.
        PgCluster::instance().exec(QStringLiteral("firma_b"), QStringLiteral("drop function o_login(text, text, text);\n")
                                                                  + function + QStringLiteral(";\ngrant execute on function "
                                                                                              "o_login(text, text, text) to zav;"));
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword); // "Alfa SA": let in
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        w.frmKEZ->cxGrid1->focusDisplayRow(1);
        w.operatorStep(kAna, kAnaPassword); // "Beta SRL": its o_login says nothing of loged_in
        // An output that was not returned counts as NULL, which leads to the general refusal.
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("User Name sau password, gresite. Incearca din nou...")});
        QVERIFY(w.notices.errors().isEmpty());
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 0);
        QVERIFY(w.frmKEZ->session().o_login->ParamByName(QStringLiteral("loged_in")).IsNull());
        // The record of who is signed on changes with a success alone: after the refusal it still
        // names the earlier company, although the connection has moved on and the applications
        // list is empty.
        QCOMPARE(w.frmKEZ->session().signedOn()->companyDatabase, QStringLiteral("firma_a"));
    }

    void noCompanyIsChosenWhenNoneIsOnDisplay_data()
    {
        // Three ways to have companies loaded but none under the cursor. In each, the dataset
        // still holds both rows, and none of them may be picked silently.
        QTest::addColumn<QString>("how");
        QTest::newRow("a filter that matches no company") << QStringLiteral("filter");
        QTest::newRow("every group folded") << QStringLiteral("fold");
        QTest::newRow("a group row focused") << QStringLiteral("group row");
    }
    // Chooses "Beta SRL" first and then hides it or moves the focus off it, so a remembered
    // earlier choice would show as a sign-on to firma_b.
    void noCompanyIsChosenWhenNoneIsOnDisplay()
    {
        QFETCH(QString, how);
        SignOnWindow w;
        w.serverStep();
        ui::DataGrid *grid = w.frmKEZ->cxGrid1;
        grid->focusDisplayRow(1); // "Beta SRL"
        if (how == u"filter") {
            QTest::keyClicks(grid->filterHeader()->filterEditor(0), QStringLiteral("nimic"));
            QCOMPARE(grid->displayedRowCount(), 0);
        } else {
            // Two companies with different names make two groups, so 4 rows are displayed: group,
            // "Alfa SA", group, "Beta SRL" at positions 0 to 3.
            QVERIFY(grid->groupByColumn(0)); // a group row above each company
            QCOMPARE(grid->displayedRowCount(), 4);
            if (how == u"fold") {
                // Folded from the bottom up: folding row 0 first would remove the row below it and
                // move the second group from position 2 to 1.
                for (int row : {2, 0}) {
                    grid->focusDisplayRow(row);
                    QTest::keyClick(grid->view(), Qt::Key_Minus);
                }
                // Only the two group rows are left on display.
                QCOMPARE(grid->displayedRowCount(), 2);
            } else {
                // Position 2 is the group row above "Beta SRL": the company is on display, but the
                // focus is on a heading.
                grid->focusDisplayRow(2);
            }
        }
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.messages(), QStringList{QStringLiteral("Nu a fost aleasa nicio firma!")});
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        QCOMPARE(ZavDatabases::loginCalls(QStringLiteral("firma_a")) + ZavDatabases::loginCalls(QStringLiteral("firma_b")), 0);
        // No record of a sign-on exists, as none has succeeded in this window.
        QVERIFY(!w.frmKEZ->session().signedOn());
    }

    void errorBoxesShowTheServersOwnMessage_data()
    {
        // The breakage is SQL run in the company database before the window opens; shown is the
        // complete text of the box, not a fragment.
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("shown");
        // Message, detail and hint come on lines of their own, the last two under a label, with
        // one period closing the whole text.
        QTest::newRow("o_login raises, with detail and hint")
            << QStringLiteral("create or replace function o_login(pemitent text, pparola text, pparolasha text, "
                              "out danusuperlogin boolean, out loged_in boolean, out log_err text, "
                              "out nrzileramasevalabilitateparola integer) language plpgsql as $$ begin "
                              "raise exception 'Operatorul este blocat' using detail = 'Blocat de administrator', "
                              "hint = 'Cereti deblocarea'; end $$")
            << QStringLiteral("Operatorul este blocat\nDETAIL: Blocat de administrator\nHINT: Cereti deblocarea.");
        QTest::newRow("the applications list names a missing table")
            << QStringLiteral("alter table emitent_menuzav rename to meniu_vechi")
            << QStringLiteral("relation \"emitent_menuzav\" does not exist.");
    }
    // Compares the whole box, so a severity, an error code, a context line or the statement's text
    // added to the server's words would make it fail.
    void errorBoxesShowTheServersOwnMessage()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, shown);
        PgCluster::instance().exec(QStringLiteral("firma_a"), breakage);
        SignOnWindow w;
        w.serverStep();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.notices.errors(), QStringList{shown});
    }

    void repeatedServerStepKeepsTheOperatorsSignOn()
    {
        // A second server step reloads the list of companies but must leave the operator's side
        // alone: connection, name, applications and pages.
        SignOnWindow w;
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kAnaPassword);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        // Moves away from the first row so that the reset to row 0 after the reload can be seen.
        w.frmKEZ->cxGrid1->focusDisplayRow(1);
        w.serverStep();
        QCOMPARE(w.activePage(), QStringLiteral("FirmeDisponibile"));
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "FirmeDisponibile", "Log2", "Aplicatii"}));
        QCOMPARE(w.frmKEZ->session().dsSchemaName->currentRow(), 0); // the row chosen before is not kept
        QVERIFY(w.frmKEZ->session().con_ZAV.isConnected());
        // The current row and the signed-on company are independent: the list was on "Beta SRL"
        // before the reload, yet the connection stays with firma_a until the operator's OK is
        // pressed again.
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("firma_a"));
        QCOMPARE(w.frmKEZ->session().vUser, kAna);
        QCOMPARE(w.frmKEZ->cxGrid2->displayedRowCount(), 2);
    }
};

// Supplies main with an application object, which the widgets need. The class with Q_OBJECT is
// defined in a .cpp, so the generated .moc has to be included after it, or its meta-object code
// would be missing at link time.
QTEST_MAIN(TestSignOn)
#include "test_sign_on.moc"
