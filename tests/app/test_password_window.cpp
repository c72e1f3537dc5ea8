/*
 * Drives the password-change window against a PostgreSQL test cluster and checks both what the
 * user is told and what ends up in the emitent table. Before each case init() rebuilds the company
 * database with one operator row and signs a new window on with the old password. A case then
 * shows the password window, mostly through open(), presses a button and compares w->notices with
 * the expected box. storedDigest() reads the row from the database itself, so no case has to trust
 * the window about what was written.
 */
#include "credentials/PasswordDigest.h"
#include "tests/support/SignOnWindow.h"

#include <QLabel>
#include <QTest>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kOld = QStringLiteral("Vechi 1");
const QString kFirma = QStringLiteral("firma_a");

// Reads the digest stored for one operator. coalesce() turns SQL NULL into '<null>', so a missing
// digest cannot be taken for an empty text.
QString storedDigest(const QString &name = kAna)
{
    return PgCluster::instance().scalar(kFirma, QStringLiteral("select coalesce(operator_parola_sha, '<null>') from emitent where emitent = %1")
                                                    .arg(ZavDatabases::literal(name)));
}

} // namespace

class TestPasswordWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SignOnWindow> w;

    // Signs on as ana, opens the window and types the three boxes.
    TfrmParola &open(const QString &old, const QString &fresh, const QString &confirm)
    {
        // The sign-on was done in init(); this press loads the operator's row and shows the
        // window. A case that needs the row changed before it is loaded must do so ahead of
        // open().
        w->frmKEZ->cxButton1->click();
        TfrmParola &p = *w->frmKEZ->passwordWindow();
        p.cxTextEdit1->setText(old);
        p.cxTextEdit2->setText(fresh);
        p.cxTextEdit3->setText(confirm);
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Done once: the company list lasts for the whole run, while init() rebuilds the company's
        // own database for each case.
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(kFirma, QStringLiteral("Alfa SA"), QStringLiteral("o"));
    }

    void init()
    {
        ZavDatabases::freshCompany(kFirma);
        ZavDatabases::addOperator(kFirma, kAna, kOld, {QStringLiteral("Vorm")});
        // A marker in operator_parola, set on the only row, lets later checks show that a password
        // change leaves this column as it was.
        PgCluster::instance().exec(kFirma, QStringLiteral("update emitent set operator_parola = 'nu se atinge'"));
        w = std::make_unique<SignOnWindow>();
        w->serverStep();
        // kFirma is the only company added, so it is the current row and no choice has to be made
        // before the operator step.
        w->operatorStep(kAna, kOld);
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
    }

    // Runs after failed cases too, so the next init() rebuilds the database with no window left
    // from the case before.
    void cleanup() { w.reset(); }

    void windowLayout()
    {
        TfrmParola &p = *w->frmKEZ->passwordWindow();
        QVERIFY(!p.isVisible());
        // The window exists but has not been shown, so its controls are asked for before they are
        // read.
        p.ensureControls();
        QCOMPARE(p.windowTitle(), QStringLiteral("frmParola"));
        QCOMPARE(p.cxButton1->text(), QStringLiteral("Accepta"));
        QCOMPARE(p.cxButton2->text(), QStringLiteral("Anuleaza"));
        for (QLineEdit *box : {p.cxTextEdit1, p.cxTextEdit2, p.cxTextEdit3})
            QCOMPARE(box->echoMode(), QLineEdit::Password);
        QCOMPARE(p.cxLabel1->buddy(), p.cxTextEdit1);
        QCOMPARE(p.cxLabel3->text(), QStringLiteral("Confirma Parola"));
    }

    void changesThePassword()
    {
        TfrmParola &p = open(kOld, QStringLiteral("Noua 2"), QStringLiteral("Noua 2"));
        QVERIFY(p.isVisible());
        // Not modal: the user can press the main window's button while this one is up, which
        // cancelAndReopenKeepTheTypedTexts() plays through.
        QVERIFY(!p.isModal());
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        QVERIFY(!p.isVisible());
        QCOMPARE(storedDigest(), credentials::PasswordDigest(QStringLiteral("Noua 2")));
        QCOMPARE(PgCluster::instance().scalar(kFirma, QStringLiteral("select operator_parola from emitent")),
                 QStringLiteral("nu se atinge"));
        // The boxes are never cleared.
        QCOMPARE(p.cxTextEdit1->text(), kOld);

        // Opened again, the new password is the old one; the next sign-on needs it too.
        w->notices.clear();
        // Opening loads the row again, so the old-password box is now checked against the digest
        // of "Noua 2", no longer that of kOld.
        open(QStringLiteral("Noua 2"), QStringLiteral("A treia"), QStringLiteral("A treia")).cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        w->notices.clear();
        w->operatorStep(kAna, QStringLiteral("A treia"));
        QVERIFY(w->notices.notices.isEmpty());
        w->operatorStep(kAna, kOld);
        QCOMPARE(w->notices.errors(), QStringList{QStringLiteral("Datele de logare nu sunt corecte!")});
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong old password") << QStringLiteral("gresit") << "n" << "n" << "Parola incorecta!";
        // Both texts are wrong here and the old password's message is expected: that check comes
        // before the confirmation's.
        QTest::newRow("wrong old and differing confirmation") << QStringLiteral("gresit") << "n" << "m" << "Parola incorecta!";
        // "VECHI 1" against "Vechi 1": letter case counts.
        QTest::newRow("old password in another case") << kOld.toUpper() << "n" << "n" << "Parola incorecta!";
        QTest::newRow("differing confirmation") << kOld << "Noua" << "noua" << "Confirmare parola diferita de parola dorita!";
        QTest::newRow("confirmation with a trailing space") << kOld << "Noua" << "Noua " << "Confirmare parola diferita de parola dorita!";
        // The NUL goes in as a QChar of its own, giving four characters: a, b, U+0000, c. The old
        // password and the confirmation are right in this row, so the NUL alone causes the
        // refusal.
        const QString withNul = QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("c");
        QTest::newRow("new password holding U+0000") << kOld << withNul << withNul
                                                     << "Parola dorita contine caracterul U+0000, care nu poate fi folosit "
                                                        "intr-o parola.";
    }
    void refusals()
    {
        QFETCH(QString, old);
        QFETCH(QString, fresh);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        TfrmParola &p = open(old, fresh, confirm);
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{message});
        // A refusal leaves the window open for another try and the stored digest that of kOld.
        QVERIFY(p.isVisible());
        QCOMPARE(storedDigest(), credentials::PasswordDigest(kOld));
    }

    void storedDigestInCapitalsNeverMatches()
    {
        // Changes nothing but the letter case of the stored digest. kOld is then the right
        // password and must still be refused, because digests are compared exactly.
        PgCluster::instance().exec(QStringLiteral("firma_a"),
                                   QStringLiteral("update emitent set operator_parola_sha = upper(operator_parola_sha)"));
        TfrmParola &p = open(kOld, QStringLiteral("n"), QStringLiteral("n"));
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola incorecta!")});
        QCOMPARE(storedDigest(), credentials::PasswordDigest(kOld).toUpper());
    }

    void emptyOrSamePasswordIsAccepted_data()
    {
        QTest::addColumn<QString>("fresh");
        QTest::newRow("empty") << QString();
        QTest::newRow("same as the old one") << kOld;
    }
    void emptyOrSamePasswordIsAccepted()
    {
        QFETCH(QString, fresh);
        // Neither an empty password nor the old one again is turned down. The same text goes in
        // both boxes so that the confirmation passes.
        open(kOld, fresh, fresh).cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        QCOMPARE(storedDigest(), credentials::PasswordDigest(fresh));
    }

    void cancelAndReopenKeepTheTypedTexts()
    {
        // "a" is not the old password and "b" differs from "c", yet no box appears: cancelling
        // checks nothing.
        TfrmParola &p = open(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
        p.cxButton2->click();
        QVERIFY(!p.isVisible());
        // Typed while the window is hidden. Finding "a2" and "b" after reopening shows that
        // opening leaves the boxes alone.
        p.cxTextEdit1->setText(QStringLiteral("a2"));
        w->frmKEZ->cxButton1->click();
        QVERIFY(p.isVisible());
        QCOMPARE(p.cxTextEdit1->text(), QStringLiteral("a2"));
        QCOMPARE(p.cxTextEdit2->text(), QStringLiteral("b"));
        // Pressing "Schimbare Parola" while shown keeps the texts too.
        w->frmKEZ->cxButton1->click();
        QCOMPARE(p.cxTextEdit3->text(), QStringLiteral("c"));
        p.close(); // the title bar's close hides
        QVERIFY(!p.isVisible());
        QCOMPARE(storedDigest(), credentials::PasswordDigest(kOld));
        QVERIFY(w->notices.notices.isEmpty());
    }

    void deletedRowFailsAndNothingChanges()
    {
        TfrmParola &p = open(kOld, QStringLiteral("n"), QStringLiteral("n"));
        // open() has already loaded the row, so its loss shows only at the write, whose update
        // finds 0 rows. The copy is kept to put the row back further down.
        PgCluster::instance().exec(kFirma, QStringLiteral("create table emitent_copie as select * from emitent; delete from emitent;"));
        p.cxButton1->click();
        QCOMPARE(w->notices.errors(), QStringList{QStringLiteral("Update failed. Found 0 records.")});
        QVERIFY(w->notices.messages().isEmpty());
        QVERIFY(p.isVisible());
        QVERIFY(p.dsEmitent->isEditing());

        // Accepta again after the failed write starts over from the row as loaded.
        PgCluster::instance().exec(kFirma, QStringLiteral("insert into emitent select * from emitent_copie;"));
        w->notices.clear();
        // The wrong and then the right old password are both judged by the digest as loaded. Had
        // the digest of "n" stayed behind from the failed write, kOld would be refused at the
        // second press.
        p.cxTextEdit1->setText(QStringLiteral("gresit"));
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola incorecta!")});
        w->notices.clear();
        p.cxTextEdit1->setText(kOld);
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
        QCOMPARE(storedDigest(), credentials::PasswordDigest(QStringLiteral("n")));
    }

    // Two desktops signed on as the same operator, each with its password window open on the
    // row as it was: the first change wins, the second window's write finds no row to change.
    void olderWindowCannotUndoANewerChange()
    {
        TfrmParola &first = open(kOld, QStringLiteral("Noua 1"), QStringLiteral("Noua 1"));
        {
            // A second window in this process stands for the other desktop. Constructing it makes
            // its recorder the current one, so until this block ends the boxes raised by first
            // also land in other.notices.
            SignOnWindow other;
            other.serverStep();
            // Has to come before first saves: kOld is still accepted, and both windows then hold
            // the digest of "Vechi 1".
            other.operatorStep(kAna, kOld);
            QCOMPARE(other.activePage(), QStringLiteral("Aplicatii"));
            other.frmKEZ->cxButton1->click();
            TfrmParola &second = *other.frmKEZ->passwordWindow();
            QVERIFY(second.isVisible());
            QVERIFY(&second != &first);
            second.cxTextEdit1->setText(kOld);
            second.cxTextEdit2->setText(QStringLiteral("Alta 2"));
            second.cxTextEdit3->setText(QStringLiteral("Alta 2"));

            first.cxButton1->click();
            QCOMPARE(other.notices.messages(), QStringList{QStringLiteral("Parola schimbata!")});
            QCOMPARE(storedDigest(), credentials::PasswordDigest(QStringLiteral("Noua 1")));

            // The second window still holds the digest of the old password as read.
            other.notices.clear();
            // The update looks for the digest of "Vechi 1" while the row holds that of "Noua 1",
            // so 0 rows match and "Alta 2" is not written.
            second.cxButton1->click();
            QCOMPARE(other.notices.errors(), QStringList{QStringLiteral("Update failed. Found 0 records.")});
            QVERIFY(other.notices.messages().isEmpty());
            QVERIFY(second.isVisible());
            QCOMPARE(storedDigest(), credentials::PasswordDigest(QStringLiteral("Noua 1")));
            QCOMPARE(PgCluster::instance().scalar(kFirma, QStringLiteral("select operator_parola from emitent")),
                     QStringLiteral("nu se atinge"));
        }
        // The other window's recorder is gone; this window's boxes are recorded again.
        ui::setNoticePresenter(&w->notices);
        w->operatorStep(kAna, QStringLiteral("Noua 1"));
        QVERIFY(w->notices.notices.isEmpty());
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
    }

    void noRowForTheOperator()
    {
        // Deleted before the window loads, so there is no digest to compare with. Even an empty
        // old password must then be refused.
        PgCluster::instance().exec(kFirma, QStringLiteral("delete from emitent"));
        open(QString(), QString(), QString()).cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Parola incorecta!")});
    }

    void closedConnectionSinceThePreparation()
    {
        TfrmParola &p = open(kOld, QStringLiteral("n"), QStringLiteral("n"));
        // The row prepared by open() belongs to the connection this closes, so the window asks to
        // be opened again although a new connection is there.
        w->operatorStep(kAna, kOld); // a new sign-on closes the company connection first
        w->notices.clear();
        p.cxButton1->click();
        QCOMPARE(w->notices.messages(), QStringList{QStringLiteral("Deschideti din nou fereastra de schimbare a parolei.")});
        QVERIFY(p.isVisible());
        QCOMPARE(storedDigest(), credentials::PasswordDigest(kOld));
    }

    void databaseWithoutTheExpectedColumnsFailsOnOpening_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        // The digest column is expected without a length, as WideMemo. With varchar(64) it arrives
        // as WideString and is turned down by type, even though its content would fit.
        QTest::newRow("digest column with a length")
            << "alter table emitent alter column operator_parola_sha type varchar(64)"
            << "dsEmitent: Type mismatch for field 'operator_parola_sha', expecting: WideMemo actual: WideString.";
        QTest::newRow("operator_parola missing") << "alter table emitent drop column operator_parola"
                                                 << "dsEmitent: Field 'operator_parola' not found.";
    }
    void databaseWithoutTheExpectedColumnsFailsOnOpening()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        PgCluster::instance().exec(kFirma, change);
        // The sign-on itself still works.
        w->operatorStep(kAna, kOld);
        QVERIFY(w->notices.notices.isEmpty());
        // The error must come at opening, with no window left on the screen, not later when the
        // user presses Accepta.
        w->frmKEZ->cxButton1->click();
        QCOMPARE(w->notices.errors(), QStringList{error});
        QVERIFY(!w->frmKEZ->passwordWindow()->isVisible());
    }
};

// The .moc include after this is needed because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestPasswordWindow)
#include "test_password_window.moc"
