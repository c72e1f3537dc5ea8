/*
 * Signs an operator on through the sign-on window and checks what is started when a button in the
 * application list is pressed. A typical test signs on with a chosen list of menu rows, creates a
 * StartRecorder and presses a row found by its caption, then compares the recorded path, arguments
 * and command line. The arguments come from the last operator step that succeeded, so several
 * tests change the focus, server or company in between. The final test works without a recorder
 * and lets a real script run.
 */
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "tests/support/SignOnWindow.h"
#include "tests/support/StartRecorder.h"
#include "ui/DataGrid.h"
#include "ui/FilterHeader.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::StartRecorder;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p1");

// A file in the current directory, with the system's own separator.
QString inCurrentDirectory(const QString &file)
{
#ifdef _WIN32
    // The expected path uses the current directory at the moment of this call, so compare before
    // that directory changes.
    return launcher::currentDirectory() + u'\\' + file;
#else
    return launcher::currentDirectory() + u'/' + file;
#endif
}

// Searches the view's own model, so the result is a display row that already reflects sorting,
// filtering and grouping. The text must match exactly, blanks and case included; the first match
// wins, and -1 means the caption is not on display.
int displayRowOf(ui::DataGrid *grid, const QString &caption)
{
    for (int row = 0; row < grid->displayedRowCount(); ++row) {
        if (grid->view()->model()->index(row, 0).data().toString() == caption)
            return row;
    }
    return -1;
}

} // namespace

// The management database and its two company rows are made once for the whole run, while signedOn
// recreates the company databases, so operators and menus do not carry over from one test to the
// next.
class TestLauncher : public QObject {
    Q_OBJECT

    QString port() const { return QString::number(PgCluster::instance().port()); }

    // Signed on as ana in firma_a, with the given menu rows.
    std::unique_ptr<SignOnWindow> signedOn(const QStringList &menu, const QString &name = kAna)
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::freshCompany(QStringLiteral("firma_b"));
        // Widened before the operator is added, so that the 300-character name in
        // longOperatorNameIsPassedWhole fits both columns.
        PgCluster::instance().exec(QStringLiteral("firma_a"),
                                   QStringLiteral("alter table emitent alter column emitent type varchar(400);"
                                                  "alter table emitent_menuzav alter column emitent type varchar(400);"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), name, kPassword, menu);
        auto w = std::make_unique<SignOnWindow>();
        w->serverStep();
        // Accepts the company row focused after the server step, which is firma_a; the operator
        // step needs a company chosen first.
        w->frmKEZ->cxButtonOK_Firme->click();
        w->operatorStep(name, kPassword);
        return w;
    }

    // A missing caption fails the test here, before -1 can reach pressButton. QVERIFY2 returns
    // from this helper only, so the calling test carries on to its next line.
    void press(SignOnWindow &w, const QString &caption)
    {
        const int row = displayRowOf(w.frmKEZ->cxGrid2, caption);
        QVERIFY2(row >= 0, qPrintable(caption));
        w.frmKEZ->cxGrid2->pressButton(row, 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        // firma_a and firma_b appear as display rows 0 and 1 of the company grid; tests rely on
        // this when they focus row 1 to pick firma_b.
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("o"));
    }

    void pressStartsTheModuleOfThePressedRow()
    {
        auto w = signedOn({QStringLiteral("Vorm"), QStringLiteral("Bremos"), QStringLiteral("Orvel Tamis")});
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        StartRecorder recorder;
        // Another row is the focused one when Bremos's button is pressed.
        const int bremos = displayRowOf(w->frmKEZ->cxGrid2, QStringLiteral("Bremos"));
        // If Bremos is in row 0 the focus goes to row 1, otherwise to row 0, so the focused row is
        // never the one about to be pressed.
        w->frmKEZ->cxGrid2->focusDisplayRow(bremos == 0 ? 1 : 0);
        QVERIFY(w->frmKEZ->session().dsEmitentMenuzav->FieldByName(QStringLiteral("aplicatie")).AsWideString() != u"Bremos");
        press(*w, QStringLiteral("Bremos"));
        QCOMPARE(recorder.starts.size(), 1);
        // The press has moved the dataset's current record from the focused row to the pressed
        // one.
        QCOMPARE(w->frmKEZ->session().dsEmitentMenuzav->FieldByName(QStringLiteral("aplicatie")).AsWideString(), QStringLiteral("Bremos"));
        const launcher::ModuleStart &start = recorder.starts.first();
        // The program name is not simply the caption plus an extension: Bremos starts Bremo.exe,
        // and Orvel Tamis starts Orvel.exe.
        QCOMPARE(start.path, inCurrentDirectory(QStringLiteral("Bremo.exe")));
        // Five values in fixed order: server host, company database, operator name twice, port.
        QCOMPARE(start.arguments, (QStringList{PgCluster::instance().host(), "firma_a", kAna, kAna, port()}));
        QCOMPARE(start.commandLine, QStringLiteral("\"%1\" \"firma_a\" \"ana\" \"ana\" \"%2\"").arg(PgCluster::instance().host(), port()));
        QCOMPARE(start.arguments[2], start.arguments[3]);

        press(*w, QStringLiteral("Orvel Tamis"));
        press(*w, QStringLiteral("Orvel Tamis"));
        QCOMPARE(recorder.starts.size(), 3); // the same button twice: two starts
        QCOMPARE(recorder.starts[2].path, inCurrentDirectory(QStringLiteral("Orvel.exe")));
        QVERIFY(w->notices.notices.isEmpty());
    }

    void captionsMustMatchExactly()
    {
        auto w = signedOn({QStringLiteral("vorm"), QStringLiteral("Vorm "), QStringLiteral(" Vorm"), QStringLiteral("Necunoscut")});
        StartRecorder recorder;
        // Each press also proves that the caption reached the grid with its case and blanks
        // intact, because displayRowOf looks for the exact text.
        for (const QString &caption : {QStringLiteral("vorm"), QStringLiteral("Vorm "), QStringLiteral(" Vorm"), QStringLiteral("Necunoscut")})
            press(*w, caption);
        // A caption that matches no module is ignored quietly: no start and no notice.
        QVERIFY(recorder.starts.isEmpty());
        QVERIFY(w->notices.notices.isEmpty());
    }

    void modulesStartWhereTheOperatorSignedOn()
    {
        auto w = signedOn({QStringLiteral("Vorm")});
        StartRecorder recorder;
        // Written down before anything moves, so each later press is compared with the state at
        // sign-on.
        const QStringList signedOnValues{PgCluster::instance().host(), "firma_a", kAna, kAna, port()};

        // Nothing that moves after the sign-on reaches the module: another company row...
        w->frmKEZ->cxGrid1->focusDisplayRow(1);
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.last().arguments, signedOnValues);
        // ...a repeated server step to another server name...
        w->frmKEZ->cxComboBox1->setEditText(QStringLiteral("localhost"));
        w->serverStep();
        // Shows that the repeated server step succeeded; otherwise the next press would not test a
        // changed server name.
        QVERIFY2(w->notices.notices.isEmpty(), qPrintable(w->notices.errors().join(u'|')));
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.last().arguments, signedOnValues);
        // ...another server whose port does not convert...
        w->frmKEZ->cxComboBox1->setEditText(QStringLiteral("alt.server"));
        w->serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), QStringLiteral("x"));
        // The session already holds the new server name, yet the next start must still carry the
        // old host.
        QCOMPARE(w->frmKEZ->session().vServerIP, QStringLiteral("alt.server"));
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.last().arguments, signedOnValues);
        // ...or a server step refused, which leaves the company list closed and empty.
        w->frmKEZ->cxComboBox1->setEditText(PgCluster::instance().host());
        w->serverStep(QStringLiteral("o"), QStringLiteral("gresit"));
        QVERIFY(!w->frmKEZ->session().dsSchemaName->isActive());
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.last().arguments, signedOnValues);
        QCOMPARE(recorder.starts.size(), 4);

        // A refused operator step empties the list: there is nothing left to press.
        w->serverStep();
        w->operatorStep(QStringLiteral("ion"), QStringLiteral("x"));
        QCOMPARE(w->frmKEZ->cxGrid2->displayedRowCount(), 0);
        // The list is empty, so the button's handler is called directly.
        w->frmKEZ->cxGrid2DBTableView1Column1PropertiesButtonClick();
        QCOMPARE(recorder.starts.size(), 4);
        // The next operator step that succeeds is where modules start from then on.
        ZavDatabases::addOperator(QStringLiteral("firma_b"), QStringLiteral("ion"), kPassword, {QStringLiteral("Vorm")});
        w->frmKEZ->cxGrid1->focusDisplayRow(1);
        w->operatorStep(QStringLiteral("ion"), kPassword);
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.last().arguments, (QStringList{PgCluster::instance().host(), "firma_b", "ion", "ion", port()}));
    }

    void nothingStartsBeforeAnOperatorSignedOn()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        SignOnWindow w;
        StartRecorder recorder;
        w.serverStep();
        // Calls the handler directly after a server step alone, when no operator has signed on.
        w.frmKEZ->cxGrid2DBTableView1Column1PropertiesButtonClick();
        QVERIFY(recorder.starts.isEmpty());
        QVERIFY(w.notices.notices.isEmpty());
    }

    void pressedRowStartsInASortedFilteredGroupedList()
    {
        auto w = signedOn({QStringLiteral("Vorm"), QStringLiteral("Bremos"), QStringLiteral("Orvel Tamis"),
                           QStringLiteral("Venubar")});
        StartRecorder recorder;
        ui::DataGrid *grid = w->frmKEZ->cxGrid2;
        grid->view()->sortByColumn(0, Qt::DescendingOrder);
        QLineEdit *filter = grid->filterHeader()->filterEditor(0);
        QVERIFY(filter);
        // The filter matches inside the caption and ignores case: the v in Orvel Tamis counts, and
        // only Bremos drops out.
        QTest::keyClicks(filter, QStringLiteral("v"));          // Vorm, Venubar, Orvel Tamis
        QVERIFY(grid->groupByColumn(0));                         // each under a group row
        // Three modules plus one group row for each make six.
        QCOMPARE(grid->displayedRowCount(), 6);
        const int venubar = displayRowOf(grid, QStringLiteral("Venubar"));
        QVERIFY(venubar > 0);
        // Makes sure the row found is a module row with a source row behind it, not the group row
        // above it.
        QVERIFY(grid->sourceRowAt(venubar) >= 0);
        // Focus rests on another module, so a start taken from the focused row would give
        // Orvel.exe and fail below.
        grid->focusDisplayRow(displayRowOf(grid, QStringLiteral("Orvel Tamis")));
        grid->pressButton(venubar, 1);
        QCOMPARE(recorder.starts.size(), 1);
        QCOMPARE(recorder.starts.first().path, inCurrentDirectory(QStringLiteral("Venubar.exe")));
        // A group row has no button to press.
        grid->pressButton(venubar - 1, 1);
        QCOMPARE(recorder.starts.size(), 1);
    }

    void longOperatorNameIsPassedWhole()
    {
        const QString name = QString(300, u'ă');
        auto w = signedOn({QStringLiteral("Vorm")}, name);
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        StartRecorder recorder;
        press(*w, QStringLiteral("Vorm"));
        QCOMPARE(recorder.starts.size(), 1);
        QCOMPARE(recorder.starts.first().arguments[2], name);
        QCOMPARE(recorder.starts.first().arguments[3], name);
        // The name appears twice, 2 x 300 characters, and quotes and the other values come on top;
        // a shortened name would fall below this.
        QVERIFY(recorder.starts.first().commandLine.size() > 600);
    }

    void keyboardAndScreenReader()
    {
        auto w = signedOn({QStringLiteral("Vorm")});
        StartRecorder recorder;
        QTableView *view = w->frmKEZ->cxGrid2->view();
        QCOMPARE(view->model()->index(0, 1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Lanseaza"));
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
        QVERIFY(table && table->tableInterface());
        QAccessibleInterface *cell = table->tableInterface()->cellAt(0, 1);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("Lanseaza"));
        QCOMPARE(cell->role(), QAccessible::Button);
        QVERIFY(cell->tableCellInterface());
        QCOMPARE(cell->tableCellInterface()->rowIndex(), 0);
        QCOMPARE(table->tableInterface()->cellAt(0, 0)->role(), QAccessible::Cell);
        QVERIFY(cell->actionInterface());
        cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(recorder.starts.size(), 1);
        // Emptied so that the keyboard part counts from zero.
        recorder.starts.clear();

        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->currentIndex().column(), 1);
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Enter);
        // Return and Enter on the button cell must not start anything; only Space presses it.
        QVERIFY(recorder.starts.isEmpty());
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(recorder.starts.size(), 1);
    }

    void emptyListShowsNoButtons()
    {
        auto w = signedOn({});
        // An operator without menu rows still signs on and reaches the application page.
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        QCOMPARE(w->frmKEZ->cxGrid2->displayedRowCount(), 0);
    }

    // A shell script as the module: POSIX only. On Windows test_module_launch starts a
    // stand-in Windows program through the shell for a table of values.
#ifndef _WIN32
    void realModuleStartsDetachedInTheWorkingDirectory()
    {
        QTemporaryDir workDir;
        const QString output = workDir.filePath(QStringLiteral("args.txt"));
        QFile module(workDir.filePath(QStringLiteral("Vorm.exe")));
        QVERIFY(module.open(QIODevice::WriteOnly));
        // The script writes to a temporary name and renames it at the end, so once the output file
        // exists it is complete and can be read.
        module.write(QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                         .arg(output)
                         .toUtf8());
        module.close();
        module.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Blanks and quotes in the name must arrive as part of one argument, not split it.
        auto w = signedOn({QStringLiteral("Vorm")}, QStringLiteral("ana \"q\" b"));
        const QString before = QDir::currentPath();
        // The module is looked up in the current directory, so the switch must come before the
        // press; the old directory is restored straight after.
        QVERIFY(QDir::setCurrent(workDir.path())); // not the program's own folder
        press(*w, QStringLiteral("Vorm"));
        QDir::setCurrent(before);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), 10000);
        QFile result(output);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(result.readAll()).trimmed().split(u'\n');
        // First the working directory, as a canonical path in case the temporary folder is reached
        // through a link, then the five arguments, each in brackets so that stray blanks would
        // show.
        QCOMPARE(lines, (QStringList{QDir(workDir.path()).canonicalPath(), u'[' + PgCluster::instance().host() + u']',
                                     "[firma_a]", "[ana \"q\" b]", "[ana \"q\" b]", u'[' + port() + u']'}));
    }
#endif
};

QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
