/*
 * Checks the sign-on windows as laid out and drawn: positions, fonts, colours, tab order,
 * accessible names, and the grids' filters, sorting and grouping. initTestCase() fills the
 * databases once, while init() gives each test, and each data row of a test, a new SignOnWindow,
 * so widget state does not carry over but database rows do. Tests that need companies in the grid
 * call serverStep(), and those that need applications go on with operatorStep(). Row colours are
 * read from grabbed images. Tests that rename companies put the names back at once, since others
 * count on the same five.
 */
#include "db/PgConnection.h"
#include "db/PgQuery.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"
#include "ui/DataSetModel.h"
#include "ui/FilterHeader.h"
#include "ui/GridNavigator.h"
#include "ui/GridViewModel.h"
#include "ui/GroupByBox.h"
#include "ui/IndicatorHeader.h"
#include "ui/LayoutFonts.h"
#include "ui/MainWindowControls.h"
#include "ui/MaskedEdit.h"
#include "ui/Notices.h"

#include <QAccessible>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#ifdef _WIN32
#include <windows.h>
#endif

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

// Wine stands in for Windows in the Windows build's test run; its fonts are not Windows'.
bool underWine()
{
#ifdef _WIN32
    // Wine's ntdll exports this function and Windows' own does not, so finding its address is
    // enough; it is never called.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The stripes go by position on display, counted from 0, so the top row is even. The focused row
// takes the selection colour while the grid has the focus and the inactive one otherwise.
const QColor even(QStringLiteral("#D9EAF7"));
const QColor odd(QStringLiteral("#EDF5FC"));
const QColor selection(QStringLiteral("#316AC5"));
const QColor inactive(QStringLiteral("#A4C4EB"));
const QColor groupRow(QStringLiteral("#F1EFE2"));

// The background of a display row, read from the grid as drawn, left of any text.
QColor rowColour(ui::DataGrid *grid, int row)
{
    // grab() draws the viewport anew, so the pixel shows the present state even when a repaint is
    // still pending. It lies 4 pixels before the end of column 0 and 2 below the row's top: with a
    // column 377 wide starting at 0, x is 373. A text long enough to reach that spot would spoil
    // the reading.
    QTableView *view = grid->view();
    const QImage image = view->viewport()->grab().toImage();
    const int y = view->rowViewportPosition(row) + 2;
    return image.pixelColor(view->columnViewportPosition(0) + view->columnWidth(0) - 4, y);
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    // With the variable unset nothing is written. save() creates no folders and its result is not
    // looked at, so the folder has to exist beforehand.
    const QString folder = qEnvironmentVariable("ZAV_KEZ_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace

// Qt Test runs the private slots as tests; one with a _data twin runs once for each row that the
// twin adds. The window in w lives from init() to cleanup().
class TestLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<SignOnWindow> w;

private Q_SLOTS:
    // The companies are added out of name order on purpose for the checks: later tests expect Beta
    // SRL at row 1, so the list must come sorted from the query. Only f_alfa gets a database, as
    // it is the one company signed in to. Its operator has three applications, the three rows that
    // lanseazaDrawnInEveryRow() counts.
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        for (const auto &[schema, firma] : {std::pair{"f_emma", "Emma SA"}, {"f_alfa", "Alfa SA"}, {"f_cora", "Cora SA"},
                                            {"f_beta", "Beta SRL"}, {"f_dana", "Dana SA"}})
            ZavDatabases::addCompany(QLatin1String(schema), QLatin1String(firma), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("f_alfa"));
        ZavDatabases::addOperator(QStringLiteral("f_alfa"), QStringLiteral("ana"), QStringLiteral("p"),
                                  {QStringLiteral("Vorm"), QStringLiteral("Bremos"), QStringLiteral("Pelvan")});
    }

    void init()
    {
        w = std::make_unique<SignOnWindow>();
        // Focus, key and drawing checks need a window that is really on screen. A failure here
        // makes Qt Test skip the test function.
        QVERIFY(QTest::qWaitForWindowExposed(w->frmKEZ));
    }
    // Without this, the old window would live on until the assignment in init() had already built
    // the next one, and two would exist for a while.
    void cleanup() { w.reset(); }

    // QWidget::geometry() is relative to the parent, so a control on a page is measured from that
    // page's corner and not from the window's.
    void mainWindowGeometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("PageControl1") << "PageControl1" << QRect(0, 0, 683, 396);
        QTest::newRow("EditServerPort") << "EditServerPort" << QRect(168, 48, 81, 21);
        QTest::newRow("Edit1") << "Edit1" << QRect(168, 85, 353, 21);
        QTest::newRow("Edit2") << "Edit2" << QRect(168, 112, 353, 21);
        QTest::newRow("cxButtonOK_Server") << "cxButtonOK_Server" << QRect(54, 162, 75, 25);
        QTest::newRow("cxGrid1") << "cxGrid1" << QRect(0, 3, 672, 342);
        QTest::newRow("cxButtonOK_Firme") << "cxButtonOK_Firme" << QRect(0, 347, 89, 25);
        QTest::newRow("Edit4") << "Edit4" << QRect(176, 72, 353, 24);
        QTest::newRow("Edit3") << "Edit3" << QRect(176, 117, 353, 24);
        QTest::newRow("cxButtonOK_User") << "cxButtonOK_User" << QRect(72, 166, 89, 25);
        QTest::newRow("cxGrid2") << "cxGrid2" << QRect(0, 0, 457, 365);
        QTest::newRow("cxButton1") << "cxButton1" << QRect(500, 16, 147, 25);
    }
    void mainWindowGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        // The page control is 2 wider and 2 shorter than the window, 683 by 396 against 681 by
        // 398. resizingMovesTheAnchoredControls() expects the same differences at another size.
        QCOMPARE(w->frmKEZ->size(), QSize(681, 398));
        QWidget *control = w->frmKEZ->findChild<QWidget *>(name);
        // A wrong object name gives null here, and the test ends before the pointer is used.
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
    }

    void labelsAndComboBox()
    {
        // Only positions are fixed numbers. A label's size depends on the font found on the
        // machine, so it is compared with the size hint instead.
        const QList<std::tuple<QLabel *, QPoint, QString>> labels{
            {w->frmKEZ->Label1, QPoint(64, 24), "Server"}, {w->frmKEZ->Label6, QPoint(64, 51), "Port"},
            {w->frmKEZ->Label2, QPoint(64, 88), "User"},   {w->frmKEZ->Label3, QPoint(64, 112), "Password"},
            {w->frmKEZ->Label5, QPoint(72, 80), "User"},   {w->frmKEZ->Label4, QPoint(72, 120), "Password"},
        };
        for (const auto &[label, position, text] : labels) {
            QCOMPARE(label->pos(), position);
            QCOMPARE(label->text(), text);
            QCOMPARE(label->size(), label->sizeHint()); // sized to its text
        }
        QCOMPARE(w->frmKEZ->cxComboBox1->pos(), QPoint(168, 21));
        QCOMPARE(w->frmKEZ->cxComboBox1->width(), 353);
        QVERIFY(w->frmKEZ->cxComboBox1->isEditable());
    }

    // Every label of both windows, in the font the program picked, ends before the next
    // control on its line begins.
    void labelsFitBeforeTheirNeighbour_data()
    {
        // Rows carry object names and not pointers, because a data function runs before init() has
        // made the window.
        QTest::addColumn<bool>("passwordWindow");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("neighbour");
        QTest::newRow("Server") << false << "Label1" << "cxComboBox1";
        QTest::newRow("Port") << false << "Label6" << "EditServerPort";
        QTest::newRow("User, Log1") << false << "Label2" << "Edit1";
        QTest::newRow("Password, Log1") << false << "Label3" << "Edit2";
        QTest::newRow("User, Log2") << false << "Label5" << "Edit4";
        QTest::newRow("Password, Log2") << false << "Label4" << "Edit3";
        QTest::newRow("Parola Veche") << true << "cxLabel1" << "cxTextEdit1";
        QTest::newRow("Parola Noua") << true << "cxLabel2" << "cxTextEdit2";
        QTest::newRow("Confirma Parola") << true << "cxLabel3" << "cxTextEdit3";
    }
    void labelsFitBeforeTheirNeighbour()
    {
        QFETCH(bool, passwordWindow);
        QFETCH(QString, label);
        QFETCH(QString, neighbour);
        // The password window makes its controls on demand, so without this call findChild() would
        // return null for its labels and boxes.
        w->frmKEZ->passwordWindow()->ensureControls();
        QWidget *window = passwordWindow ? static_cast<QWidget *>(w->frmKEZ->passwordWindow()) : w->frmKEZ;
        auto *text = window->findChild<QLabel *>(label);
        auto *next = window->findChild<QWidget *>(neighbour);
        QVERIFY(text && next);
        // Both geometries are compared below, which makes sense only in the coordinates of one
        // parent.
        QCOMPARE(next->parentWidget(), text->parentWidget());
        // The neighbour is the nearest control to the right on the label's line.
        const QRect box = text->geometry();
        // A control is on the label's line when their vertical spans overlap. For Label6 at y 51,
        // EditServerPort spans 48 to 68 and counts, while Edit1 starts at 85 and does not. No such
        // control to the right may start before the named neighbour, or the gap checked below
        // would be the wrong one.
        for (QWidget *other : text->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QRect g = other->geometry();
            if (other != text && g.top() <= box.bottom() && g.bottom() >= box.top() && g.left() > box.left())
                QVERIFY2(g.left() >= next->x(), qPrintable(other->objectName()));
        }
        // The font is the one picked for Tahoma, and the font system draws that family.
        QCOMPARE(text->font().family(), ui::installedFamily(QStringLiteral("Tahoma")));
        // QFont::family() repeats the name that was asked for; QFontInfo tells the family that was
        // found for it. Both are needed to notice a silent substitute.
        QCOMPARE(QFontInfo(text->font()).family(), ui::installedFamily(QStringLiteral("Tahoma")));
        // The label is sized to its text and ends before the neighbour, without touching it.
        const int advance = QFontMetrics(text->font()).horizontalAdvance(text->text());
        QVERIFY2(box.width() >= advance, qPrintable(QStringLiteral("%1 < %2").arg(box.width()).arg(advance)));
        // right() is the last pixel inside the label, so one free pixel at least must remain. With
        // a neighbour at 168, the label may end at 166 and pixel 167 stays empty.
        QVERIFY2(box.right() < next->x() - 1,
                 qPrintable(QStringLiteral("%1 ends at %2, %3 begins at %4").arg(label).arg(box.right()).arg(neighbour).arg(next->x())));
    }

    // The message box and the error box as they are shown, drawn in the windows' font:
    // the box's text, caption button and all, in the Tahoma the windows use, with the
    // whole text on the box and in ink.
    void boxesUseTheWindowsFont_data()
    {
        // The two rows take different paths to a box: a message goes through ShowMessage(), an
        // error is thrown inside runHandler().
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("message box") << false << QStringLiteral("Parola mai este valabila inca 27 zile.");
        QTest::newRow("error box") << true << QStringLiteral("Utilizatorul sau parola nu sunt corecte!");
    }
    void boxesUseTheWindowsFont()
    {
        QFETCH(bool, error);
        QFETCH(QString, text);
        ui::setNoticePresenter(nullptr); // the real boxes; the window's recorder comes back below
        const QString tahoma = ui::installedFamily(QStringLiteral("Tahoma"));
        // The timer's handler only collects values. A failed QCOMPARE inside it would merely leave
        // the handler, and one before the presenter is put back would leave the real boxes on, so
        // the comparisons wait until after that.
        bool seen = false;
        QString labelFamily, drawnFamily, buttonFamily;
        int labelPoints = 0, labelWidth = 0, textAdvance = 0, inked = 0;
        // Read the box once it is up: the handler's end delivers what is queued first, so
        // a single timer shot could come before the box.
        QTimer poll;
        poll.setInterval(20);
        // The box blocks the call that shows it, so this handler runs from the box's own event
        // loop and has to close the box for the test to go on.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                // Rejecting a foreign dialog keeps the test from hanging on it. seen stays false,
                // which fails the test with a clear message.
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject(); // something else is up: end it, so that the test fails
                return;
            }
            // Stopped before the wait, because waiting processes events and the timer would enter
            // this handler again.
            poll.stop();
            seen = QTest::qWaitForWindowExposed(box);
            // This is the object name Qt gives to the text label of a message box. If it is not
            // found, the families stay empty and the counts 0, so the checks below fail.
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                labelFamily = label->font().family();
                drawnFamily = QFontInfo(label->font()).family();
                labelPoints = label->font().pointSize();
                labelWidth = label->contentsRect().width();
                textAdvance = QFontMetrics(label->font()).horizontalAdvance(label->text());
                // Ink: pixels of the label's drawing that differ from its background.
                const QImage image = label->grab().toImage();
                // The corner pixel is taken as the background, as the text does not reach it. Each
                // comparison adds 1 for a pixel that differs.
                const QColor background = image.pixelColor(0, 0);
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        inked += image.pixelColor(x, y) != background;
            }
            buttonFamily = box->button(QMessageBox::Ok)->font().family();
            saveScreenshot(box, error ? QStringLiteral("error-box") : QStringLiteral("message-box"));
            // The click ends the modal loop. It comes last, since the box's widgets are read up to
            // this point.
            box->button(QMessageBox::Ok)->click();
        });
        poll.start();
        if (error)
            ui::runHandler([&] { throw std::runtime_error(text.toStdString()); });
        else
            ui::ShowMessage(text);
        // The handler stops the timer only after it has found a message box; this covers the case
        // that none came.
        poll.stop();
        ui::setNoticePresenter(&w->notices);
        QVERIFY2(seen, "no box was shown, or it was never exposed");
        QCOMPARE(labelFamily, tahoma);
        QCOMPARE(drawnFamily, tahoma);
        QCOMPARE(labelPoints, 8);
        QCOMPARE(buttonFamily, tahoma);
        // A label narrower than its text would cut it off, even with the right font.
        QVERIFY2(labelWidth >= textAdvance, qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(textAdvance)));
        QVERIFY(inked > 0);
    }

    void fontsAndColours()
    {
        auto isTahoma = [](const QFont &font, int points, bool bold) {
            return font.family() == ui::installedFamily(QStringLiteral("Tahoma")) && font.pointSize() == points
                   && font.bold() == bold;
        };
        // Three settings are told apart here: the window is 8 points regular, the page control 10
        // bold, and Edit1 and Label1 are 8 bold. These two match neither of the others, so a font
        // merely inherited from a parent would be noticed.
        QVERIFY(isTahoma(w->frmKEZ->font(), 8, false));
        QVERIFY(isTahoma(w->frmKEZ->PageControl1->font(), 10, true));
        QVERIFY(isTahoma(w->frmKEZ->Edit1->font(), 8, true));
        QVERIFY(isTahoma(w->frmKEZ->Label1->font(), 8, true));
        QVERIFY(isTahoma(w->frmKEZ->Edit4->font(), 10, true));
        QVERIFY(isTahoma(w->frmKEZ->Label5->font(), 10, true));
        QVERIFY(isTahoma(w->frmKEZ->cxGrid1->view()->font(), 10, true));
        // The highlight colour comes from the palette and not from a constant, so the check holds
        // under any colour scheme.
        const QColor highlight = w->frmKEZ->palette().color(QPalette::Highlight);
        QCOMPARE(w->frmKEZ->Label1->palette().color(QPalette::WindowText), highlight);
        QCOMPARE(w->frmKEZ->Edit1->palette().color(QPalette::Text), highlight);
        // Label5 belongs to the second log-in page and keeps the window's normal text colour,
        // unlike Label1 on the first.
        QCOMPARE(w->frmKEZ->Label5->palette().color(QPalette::WindowText), w->frmKEZ->palette().color(QPalette::WindowText));
        QVERIFY(isTahoma(w->frmKEZ->passwordWindow()->font(), 8, false));
    }

    void maskedBoxesAndNoDefaultButton()
    {
        w->frmKEZ->passwordWindow()->ensureControls();
        // The three password window boxes exist only after ensureControls(), so the list must be
        // built after it.
        for (QLineEdit *box : {w->frmKEZ->Edit2, w->frmKEZ->Edit3, w->frmKEZ->passwordWindow()->cxTextEdit1,
                               w->frmKEZ->passwordWindow()->cxTextEdit2, w->frmKEZ->passwordWindow()->cxTextEdit3}) {
            QCOMPARE(box->echoMode(), QLineEdit::Password);
            // The mask character is a matter of style and not of the line edit, so the style is
            // asked on behalf of this very box. An asterisk is expected instead of the style's
            // usual dot.
            QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), int(u'*'));
        }
        QCOMPARE(w->frmKEZ->Edit1->echoMode(), QLineEdit::Normal);
        for (QWidget *window : {static_cast<QWidget *>(w->frmKEZ), static_cast<QWidget *>(w->frmKEZ->passwordWindow())}) {
            for (QPushButton *button : window->findChildren<QPushButton *>()) {
                // A default or auto-default button in a dialog is pressed by Enter in a text box.
                // Qt turns autoDefault on for buttons inside a QDialog, so it has to be switched
                // off for each one.
                QVERIFY(!button->isDefault());
                QVERIFY(!button->autoDefault());
            }
        }
        // The password window's boxes and buttons are drawn in the flat style.
        QCOMPARE(w->frmKEZ->passwordWindow()->cxButton1->style(), ui::flatStyle());
        QCOMPARE(w->frmKEZ->passwordWindow()->cxTextEdit2->style(), ui::flatStyle());
        // Shows that the flat style is set on the password window's controls alone and not on the
        // whole application.
        QVERIFY(w->frmKEZ->Edit2->style() != ui::flatStyle());
    }

    void passwordWindowGeometry()
    {
        TfrmParola *p = w->frmKEZ->passwordWindow();
        // A widget with a parent is normally drawn inside it; the window flag makes it a separate
        // window that is still destroyed with its parent.
        QVERIFY(p->isWindow());
        QCOMPARE(p->parentWidget(), w->frmKEZ); // owned by the main window
        // Has to stay before ensureControls(), which sets this pointer.
        QVERIFY(!p->cxButton1); // nothing is made before the window is first needed
        p->ensureControls();
        QCOMPARE(p->size(), QSize(299, 141));
        QCOMPARE(p->cxTextEdit1->geometry().topLeft(), QPoint(86, 11));
        QCOMPARE(p->cxTextEdit2->geometry().topLeft(), QPoint(86, 34));
        QCOMPARE(p->cxTextEdit3->geometry().topLeft(), QPoint(86, 58));
        QCOMPARE(p->cxTextEdit1->width(), 158);
        QCOMPARE(p->cxButton1->geometry(), QRect(86, 94, 75, 25));
        // The two buttons span the boxes above them: the first starts at 86 like the boxes, and
        // the second ends at 169 + 75 = 244, which is also 86 + 158.
        QCOMPARE(p->cxButton2->geometry(), QRect(169, 94, 75, 25));
        QCOMPARE(p->cxLabel1->pos(), QPoint(6, 12));
        QCOMPARE(p->cxLabel2->pos(), QPoint(6, 35));
        QCOMPARE(p->cxLabel3->pos(), QPoint(6, 59));
        // Tab order: old, new, confirmation, Accepta, Anuleaza.
        QCOMPARE(p->cxTextEdit1->nextInFocusChain(), p->cxTextEdit2);
        QCOMPARE(p->cxTextEdit3->nextInFocusChain(), p->cxButton1);
        QCOMPARE(p->cxButton1->nextInFocusChain(), p->cxButton2);
    }

    void tabOrderOnLog1()
    {
        QCOMPARE(w->frmKEZ->Edit1->nextInFocusChain(), w->frmKEZ->Edit2);
        QCOMPARE(w->frmKEZ->Edit2->nextInFocusChain(), w->frmKEZ->cxButtonOK_Server);
        // The server box stands at the top of the page, but in the tab order it follows the OK
        // button.
        QCOMPARE(w->frmKEZ->cxButtonOK_Server->nextInFocusChain(), w->frmKEZ->cxComboBox1);
    }

    void tabOrderOnTheGridPages_data()
    {
        QTest::addColumn<bool>("applications");
        QTest::newRow("FirmeDisponibile") << false;
        QTest::newRow("Aplicatii") << true;
    }
    void tabOrderOnTheGridPages()
    {
        QFETCH(bool, applications);
        // Both steps run for either grid, so that both have rows. The page under test is then
        // chosen by hand, since the sign-on ends on Aplicatii.
        w->serverStep();
        w->operatorStep(QStringLiteral("ana"), QStringLiteral("p"));
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        ui::DataGrid *grid = applications ? w->frmKEZ->cxGrid2 : w->frmKEZ->cxGrid1;
        // The casts give both branches one type; the two buttons need not be of the same class.
        QWidget *button = applications ? static_cast<QWidget *>(w->frmKEZ->cxButton1) : w->frmKEZ->cxButtonOK_Firme;
        w->frmKEZ->PageControl1->setCurrentWidget(applications ? w->frmKEZ->TabSheet4 : w->frmKEZ->TabSheet2);
        w->frmKEZ->activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, so the key
        // presses below need the activation to be complete.
        QVERIFY(QTest::qWaitForWindowActive(w->frmKEZ));

        // The rows, then the one filter cell, then the page's button; and back.
        grid->view()->setFocus();
        QCOMPARE(QApplication::focusWidget(), grid->view());
        // Keys go to whatever widget has the focus at that moment, as a user's would, so each step
        // starts from the result of the one before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), grid->filterHeader()->filterEditor(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), grid->filterHeader()->filterEditor(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), grid->view());
    }

    void accessibleNames()
    {
        w->frmKEZ->passwordWindow()->ensureControls();
        // An editable combo box is named by its text on Unix; its label names it by relation.
        QAccessibleInterface *combo = QAccessible::queryAccessibleInterface(w->frmKEZ->cxComboBox1);
        QVERIFY(combo);
        // relations() gives pairs of an interface and its relation. One of them has to be Label1
        // itself; the others do not matter.
        bool labelled = false;
        for (const auto &[other, relation] : combo->relations(QAccessible::Label))
            labelled = labelled || other->object() == w->frmKEZ->Label1;
        QVERIFY(labelled);
        QCOMPARE(w->frmKEZ->cxComboBox1->accessibleName(), QStringLiteral("Server"));

        // Text boxes have no caption of their own, so the names expected for them are those of the
        // labels beside them. The OK button is expected under its own caption.
        const QList<QPair<QWidget *, QString>> named{
            {w->frmKEZ->EditServerPort, "Port"}, {w->frmKEZ->Edit1, "User"},
            {w->frmKEZ->Edit2, "Password"},     {w->frmKEZ->Edit4, "User"},          {w->frmKEZ->Edit3, "Password"},
            {w->frmKEZ->cxButtonOK_Server, "OK"}, {w->frmKEZ->cxButton1, "Schimbare Parola"},
            {w->frmKEZ->passwordWindow()->cxTextEdit1, "Parola Veche"}, {w->frmKEZ->passwordWindow()->cxTextEdit3, "Confirma Parola"},
        };
        for (const auto &[widget, name] : named) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            // Asked through the accessibility interface, which is what a screen reader sees, and
            // not through the widget's property, which may be empty while a label supplies the
            // name.
            QCOMPARE(accessible->text(QAccessible::Name), name);
        }
        QCOMPARE(w->frmKEZ->cxGrid1->accessibleName(), QStringLiteral("Firme"));
        QCOMPARE(w->frmKEZ->cxGrid2->accessibleName(), QStringLiteral("Aplicatii"));
    }

    void resizingMovesTheAnchoredControls()
    {
        // The window grows by 200 across and 100 down. The grid goes from 342 to 442 in height,
        // and cxButton1 moves from x 500 to 700, while controls without such an anchor stay put.
        w->frmKEZ->resize(881, 498);
        QCOMPARE(w->frmKEZ->PageControl1->geometry(), QRect(0, 0, 883, 496));
        QCOMPARE(w->frmKEZ->cxGrid1->geometry(), QRect(0, 3, 672, 442));      // longer, not wider
        QCOMPARE(w->frmKEZ->cxButtonOK_Firme->geometry(), QRect(0, 347, 89, 25)); // keeps its place
        QCOMPARE(w->frmKEZ->cxButton1->geometry(), QRect(700, 16, 147, 25));   // follows the right edge
        QCOMPARE(w->frmKEZ->cxGrid2->geometry(), QRect(0, 0, 457, 365));       // keeps its size
        QCOMPARE(w->frmKEZ->Edit1->geometry(), QRect(168, 85, 353, 21));
        // Going back must give the first position again; an offset that built up with each resize
        // would show here.
        w->frmKEZ->resize(681, 398);
        QCOMPARE(w->frmKEZ->cxButton1->geometry(), QRect(500, 16, 147, 25));
    }

    void rowStripesSelectionAndFilter()
    {
        w->serverStep();
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        QCOMPARE(grid->displayedRowCount(), 5);
        QCOMPARE(grid->view()->model()->index(1, 0).data().toString(), QStringLiteral("Beta SRL"));
        // Row 1 is focused: inactive while the grid has not the focus.
        grid->view()->clearFocus();
        // Focus colour goes before the stripe: position 0 would be even, but the list opens with
        // its first row focused.
        QCOMPARE(rowColour(grid, 0), inactive);
        QCOMPARE(rowColour(grid, 1), odd);
        QCOMPARE(rowColour(grid, 2), even);
        QCOMPARE(rowColour(grid, 3), odd);
        QCOMPARE(rowColour(grid, 4), even);
        // Moving the focus must also give row 0 its stripe back.
        grid->focusDisplayRow(4);
        QCOMPARE(rowColour(grid, 0), even);
        QCOMPARE(rowColour(grid, 4), inactive);

        // With the focus, the focused row shows the selection.
        w->frmKEZ->activateWindow();
        grid->view()->setFocus();
        // Window activation arrives as an event, so the check is repeated until it holds or times
        // out.
        QTRY_VERIFY(grid->view()->hasFocus());
        QCOMPARE(rowColour(grid, 4), selection);

        // A filter hides row 2: the rows left still alternate from the top.
        grid->focusDisplayRow(0);
        // Beta SRL has no " SA" and drops out, leaving four. Cora SA moves from position 2 to 1
        // and so changes from even to odd, which tells stripes by position from stripes by source
        // row.
        QTest::keyClicks(grid->filterHeader()->filterEditor(0), QStringLiteral(" SA"));
        QCOMPARE(grid->displayedRowCount(), 4);
        // The last row takes the focus colour, which leaves positions 0 to 2 free to show their
        // stripes.
        grid->focusDisplayRow(3);
        w->frmKEZ->Edit1->setFocus(); // the grid loses the focus
        QCOMPARE(rowColour(grid, 0), even);
        QCOMPARE(rowColour(grid, 1), odd);
        QCOMPARE(rowColour(grid, 2), even);
        QCOMPARE(rowColour(grid, 3), inactive);
        QVERIFY(grid->filterBox()->isVisible());
        QCOMPARE(grid->filterBox()->palette().color(QPalette::Window), QColor(QStringLiteral("#FFFFE1")));
        w->frmKEZ->PageControl1->setCurrentIndex(1);
        saveScreenshot(w->frmKEZ, QStringLiteral("firme-filtered"));
    }

    void filterBoxShowsTheTypedFilterAsPlainText()
    {
        w->serverStep();
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        // The text holds markup. A QLabel left on automatic format would take it for rich text and
        // show only the words between the tags.
        const QString typed = QStringLiteral("<a href=\"https://evil.example/\">click here</a><b>x</b>");
        QTest::keyClicks(grid->filterHeader()->filterEditor(0), typed);
        // No company contains the text, so the grid is empty, yet the filter box must stay visible
        // to say why.
        QCOMPARE(grid->displayedRowCount(), 0);
        QVERIFY(grid->filterBox()->isVisible());
        auto *label = grid->filterBox()->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The caption is put together from the column's title and the text exactly as typed.
        QCOMPARE(label->text(), QStringLiteral("Firma contains '%1'").arg(typed));

        // A pasted filter of any length is stated cut, like a box's text.
        grid->filterHeader()->filterEditor(0)->setText(QString(5000, u'q'));
        // Uncut, the statement would have 5017 characters: 16 before the typed text, 5000 of it
        // and the closing quote. It is cut to exactly the limit.
        QCOMPARE(label->text().size(), ui::kBoxTextLimit);
        // The closing quote has to survive the cut, so the statement still ends like an uncut one.
        QVERIFY(label->text().endsWith(QStringLiteral("qq'")));
    }

    void headerIndicatorAndBackground()
    {
        w->serverStep();
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        QHeaderView *header = grid->view()->horizontalHeader();
        // The header asks for another font than the rows, which use Tahoma.
        QCOMPARE(header->font().family(), ui::installedFamily(QStringLiteral("MS Sans Serif")));
        QVERIFY(header->font().bold());
        QCOMPARE(header->font().pointSize(), 8);
        // The captions are drawn bold, whatever face stands for MS Sans Serif: more ink than
        // the same caption drawn regular.
        auto ink = [header] {
            // Only the first section is counted, so the empty part of the header does not matter.
            // A pixel is ink when its grey value is below 128, the darker half of the range.
            const QImage image = header->viewport()->grab().toImage();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < header->sectionSize(0); ++x)
                    dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
            return dark;
        };
        const QFont bold = header->font();
        const int boldInk = ink();
        // A copy that differs in weight alone, so any change in ink comes from the weight and not
        // from size or family.
        QFont regular = bold;
        regular.setBold(false);
        header->setFont(regular);
        // Bold has to give over a quarter more ink. With 70 dark pixels for the regular caption,
        // the bold one needs at least 88, as 88 * 4 = 352 exceeds 70 * 5 = 350. Multiplying both
        // sides avoids rounding by division.
        const int regularInk = ink();
        // Put back before the checks below, which look at the header as the program set it.
        header->setFont(bold);
        // Under Wine, on the windows platform, the bold caption came out with less ink than
        // the regular one (64 against 70 dark pixels): Wine's faces for MS Sans Serif are not
        // Windows'. There the ink is not compared.
        if (!underWine())
            QVERIFY2(boldInk * 4 > regularInk * 5, qPrintable(QStringLiteral("%1 against %2").arg(boldInk).arg(regularInk)));
        QCOMPARE(header->palette().color(QPalette::ButtonText), QColor(Qt::black));
        QCOMPARE(grid->view()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Firma"));
        QCOMPARE(grid->view()->columnWidth(0), 377);

        QCOMPARE(grid->view()->verticalHeader()->width(), ui::IndicatorHeader::Width);
        const QImage indicator = grid->view()->verticalHeader()->grab().toImage();
        // Row 2 is not the focused row, so this is the indicator strip's own colour and not a mark
        // of the focus.
        QCOMPARE(indicator.pixelColor(1, grid->view()->rowViewportPosition(2) + 3), inactive);
        // The area without rows takes the Background style.
        const QImage area = grid->view()->viewport()->grab().toImage();
        // The pixel lies near the bottom right corner, beyond the five rows and the one column.
        // More rows or a wider column could cover it.
        QCOMPARE(area.pixelColor(area.width() - 5, area.height() - 5), QColor(QStringLiteral("#A4C4EB")));
        QCOMPARE(grid->groupByBox()->palette().color(QPalette::Window), QColor(QStringLiteral("#FED547")));
    }

    void navigatorBar()
    {
        w->serverStep();
        ui::GridNavigator *navigator = w->frmKEZ->cxGrid1->navigator();
        QCOMPARE(navigator->infoPanel()->text(), QStringLiteral("Record 1 of 5"));
        // These buttons would change or reload the data; in this list they stay disabled, and only
        // those that move between records work.
        for (auto button : {ui::GridNavigator::Insert, ui::GridNavigator::Delete, ui::GridNavigator::Edit,
                            ui::GridNavigator::Post, ui::GridNavigator::Cancel, ui::GridNavigator::Refresh})
            QVERIFY(!navigator->button(button)->isEnabled());
        navigator->button(ui::GridNavigator::Next)->click();
        QCOMPARE(navigator->infoPanel()->text(), QStringLiteral("Record 2 of 5"));
        // The button must move the data set itself and not merely the grid's highlight, as the
        // session reads the chosen company from there.
        QCOMPARE(w->frmKEZ->session().dsSchemaName->FieldByName(QStringLiteral("firma")).AsWideString(), QStringLiteral("Beta SRL"));
        navigator->button(ui::GridNavigator::Last)->click();
        QCOMPARE(navigator->infoPanel()->text(), QStringLiteral("Record 5 of 5"));
        navigator->button(ui::GridNavigator::First)->click();
        // The data set counts rows from 0, while the navigator's text counts from 1.
        QCOMPARE(w->frmKEZ->session().dsSchemaName->currentRow(), 0);
    }

    void headerClickSortsLetterCaseIgnored()
    {
        // A lower-case name makes the test tell: by plain character codes, "beta mica" would sort
        // after Emma SA.
        PgCluster::instance().exec(QStringLiteral("zav_kez"),
                                   QStringLiteral("update schema_name set firma = 'beta mica' where schema_name = 'f_beta'"));
        w->serverStep();
        // The rows are already loaded, so the database can be put back now. Doing it before the
        // first check means that a failure leaves no changed name for later tests.
        PgCluster::instance().exec(QStringLiteral("zav_kez"),
                                   QStringLiteral("update schema_name set firma = 'Beta SRL' where schema_name = 'f_beta'"));
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        QHeaderView *header = grid->view()->horizontalHeader();
        auto shown = [grid] {
            QStringList names;
            for (int row = 0; row < grid->displayedRowCount(); ++row)
                names << grid->view()->model()->index(row, 0).data().toString();
            return names;
        };
        // The point is 20 pixels inside the section, away from its edges, where pressing the mouse
        // would resize the column instead of sorting.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 8));
        const QStringList ascending{"Alfa SA", "beta mica", "Cora SA", "Dana SA", "Emma SA"};
        QCOMPARE(shown(), ascending);
        // A second click on the same header turns the order round.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 8));
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(shown(), descending);
        // Sorting changes what is shown, not which company is chosen.
        grid->focusDisplayRow(0);
        // Display row 0 now shows the query's last row, so the focus has to be translated to the
        // source row; taking the number as it is would choose the first company.
        QCOMPARE(w->frmKEZ->session().dsSchemaName->FieldByName(QStringLiteral("firma")).AsWideString(), QStringLiteral("Emma SA"));
    }

    void groupingRowsTakePositions()
    {
        w->serverStep();
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        // Emma SA is focused before grouping and ends at position 9 of 10. That keeps the focus
        // colour away from positions 0 to 3, which are read below.
        grid->focusDisplayRow(4);
        QVERIFY(grid->groupByColumn(0));
        QCOMPARE(grid->displayedRowCount(), 10); // a group row above each company
        QVERIFY(grid->rows()->isGroupRow(0));
        QCOMPARE(grid->view()->model()->index(0, 0).data().toString(), QStringLiteral("Firma : Alfa SA (1)"));
        QCOMPARE(rowColour(grid, 0), groupRow);
        // Group rows use up positions: Alfa SA stood at 0 and was even, and below its group row it
        // stands at 1 and is odd.
        QCOMPARE(rowColour(grid, 1), odd);   // position 1
        QCOMPARE(rowColour(grid, 2), groupRow);
        QCOMPARE(rowColour(grid, 3), odd);   // position 3
        // Folding a group hides its rows; the stripes follow the positions on display.
        grid->rows()->setExpanded(0, false);
        QCOMPARE(grid->displayedRowCount(), 9);
        QCOMPARE(rowColour(grid, 2), even);  // Beta SRL, now at position 2
        // With the first group folded, the display starts with two group rows and then Beta SRL,
        // whose row in the source is still 1.
        QCOMPARE(grid->sourceRowAt(2), 1);
        grid->rows()->setExpanded(0, true);
        QCOMPARE(grid->displayedRowCount(), 10);
        w->frmKEZ->PageControl1->setCurrentIndex(1);
        saveScreenshot(w->frmKEZ, QStringLiteral("firme-grouped"));
    }

    // Grouping on its own rows: letter case ignored in the groups and their order, the
    // group caption taken from the group's first row on display, rows in the order on
    // display, filters and folded groups applied, one or two levels.
    void groupsOnDisplay_data()
    {
        QTest::addColumn<QStringList>("firma"); // the query's rows in order; "~" is NULL
        QTest::addColumn<QStringList>("grup");
        QTest::addColumn<QList<int>>("groupBy");
        QTest::addColumn<int>("sortDescendingBy"); // -1: the query's order
        QTest::addColumn<QString>("fold");         // a group row folded before the filter
        QTest::addColumn<QString>("filter");       // on "Firma"
        QTest::addColumn<QStringList>("shown");

        // Two parallel lists: the first row is "beta" with "2", the second "Alfa" with "1", and so
        // on. They mix letter case and one accented letter.
        const QStringList names{"beta", "Alfa", "BETA", "alfa", "Älg", "zed", "Beta"};
        const QStringList grups{"2", "1", "3", "4", "1", "1", "1"};
        // The caption is the group's first row on display, hence "beta" and not "BETA". Älg comes
        // after zed, so the groups are ordered by character code and not by a language's alphabet.
        QTest::newRow("letter case ignored") << names << grups << QList<int>{0} << -1 << "" << ""
                                             << QStringList{"Firma : Alfa (2)", "Alfa", "alfa", "Firma : beta (3)", "beta",
                                                            "BETA", "Beta", "Firma : zed (1)", "zed", "Firma : Älg (1)", "Älg"};
        // Sorting by Grup downwards puts alfa (4) and BETA (3) first, so these now give the
        // captions. Within the second group the order is 3, 2, 1: BETA, beta, Beta.
        QTest::newRow("sorted rows stay sorted in their groups")
            << names << grups << QList<int>{0} << 1 << "" << ""
            << QStringList{"Firma : alfa (2)", "alfa", "Alfa", "Firma : BETA (3)", "BETA", "beta", "Beta",
                           "Firma : zed (1)", "zed", "Firma : Älg (1)", "Älg"};
        // "A" keeps the names with an a of either case. Älg drops out, as an accented letter does
        // not count as its plain one, and so does zed.
        QTest::newRow("ASCII filter, letter case ignored")
            << names << grups << QList<int>{0} << -1 << "" << "A"
            << QStringList{"Firma : Alfa (2)", "Alfa", "alfa", "Firma : beta (3)", "beta", "BETA", "Beta"};
        // The filter is plain ASCII but the value is not: the "lg" after the accented letter must
        // still be found.
        QTest::newRow("ASCII filter on a value with an accent") << names << grups << QList<int>{0} << -1 << "" << "lG"
                                                                << QStringList{"Firma : Älg (1)", "Älg"};
        // Letter case is ignored for accented letters as well, so ä finds Ä.
        QTest::newRow("filter with an accent") << names << grups << QList<int>{0} << -1 << "" << "äL"
                                               << QStringList{"Firma : Älg (1)", "Älg"};
        // "e" keeps the three betas and zed. The folded group still states its 3 rows but shows
        // none of them.
        QTest::newRow("a folded group stays folded under a filter")
            << names << grups << QList<int>{0} << -1 << "Firma : beta (3)" << "e"
            << QStringList{"Firma : beta (3)", "Firma : zed (1)", "zed"};
        // The long s in the first name folds to a plain s, so it shares a group with Casa, and the
        // filter "S" keeps both while Cara drops out.
        QTest::newRow("a letter that folds to s") << QStringList{"Caſa", "Cara", "Casa"} << QStringList{"1", "1", "1"}
                                                  << QList<int>{0} << -1 << "" << "S"
                                                  << QStringList{"Firma : Caſa (2)", "Caſa", "Casa"};
        // Both make one group, placed before x. Its caption has two spaces before the count
        // because the value between them is empty.
        QTest::newRow("NULL and empty text together") << QStringList{"x", "~", ""} << QStringList{"1", "1", "1"} << QList<int>{0}
                                                      << -1 << "" << "" << QStringList{"Firma :  (2)", "", "", "Firma : x (1)", "x"};
        // The outer groups are X with b, c and B, and y with A and a. Letter case is ignored on
        // both levels, so b and B share an inner group.
        QTest::newRow("two levels") << QStringList{"b", "A", "a", "c", "B"} << QStringList{"X", "y", "Y", "x", "x"}
                                    << QList<int>{1, 0} << -1 << "" << ""
                                    << QStringList{"Grup : X (3)", "Firma : b (2)", "b", "B", "Firma : c (1)", "c",
                                                   "Grup : y (2)", "Firma : A (2)", "A", "a"};
        // Few groups of a column with many values within an outer group.
        QStringList many, outer, shown{"Grup : a (2)", "Firma : n01 (1)", "n01", "Firma : n02 (1)", "n02", "Grup : b (38)"};
        // The values run downwards from n40 to n01, so the expected upward order has to come from
        // the grouping. Only n01 and n02 go to the outer group a; the other 38 go to b.
        for (int i = 40; i >= 1; --i) {
            many << QStringLiteral("n%1").arg(i, 2, 10, QChar(u'0'));
            outer << (i <= 2 ? "a" : "b");
        }
        for (int i = 3; i <= 40; ++i)
            shown << QStringLiteral("Firma : n%1 (1)").arg(i, 2, 10, QChar(u'0')) << QStringLiteral("n%1").arg(i, 2, 10, QChar(u'0'));
        QTest::newRow("few of many groups") << many << outer << QList<int>{1, 0} << -1 << "" << "" << shown;
    }
    void groupsOnDisplay()
    {
        QFETCH(QStringList, firma);
        QFETCH(QStringList, grup);
        QFETCH(QList<int>, groupBy);
        QFETCH(int, sortDescendingBy);
        QFETCH(QString, fold);
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);

        QStringList values;
        for (int i = 0; i < firma.size(); ++i) {
            // An empty QVariant becomes NULL in literal(), while an empty string stays an empty
            // text. This keeps the two apart in the database.
            const QVariant name = firma[i] == u"~" ? QVariant() : QVariant(firma[i]);
            values << QStringLiteral("(%1, %2, %3)").arg(i).arg(ZavDatabases::literal(name), ZavDatabases::literal(grup[i]));
        }
        // Made anew for every data row of the test. The column n holds the row's number, which
        // gives the query a fixed order, and zav needs the grant to read a table that another role
        // created.
        ZavDatabases::freshDatabase(QStringLiteral("grid_rows"),
                                    QStringLiteral("create table r (n int, firma varchar(50), grup varchar(50));\n"
                                                   "insert into r values %1;\n"
                                                   "grant select on r to zav;")
                                        .arg(values.join(u',')));
        // The connection, query, model and view model each use the one before, and locals are
        // destroyed in reverse order, so none outlives what it points to.
        db::PgConnection con(QStringLiteral("con_rows"));
        ZavDatabases::pointAt(con, QStringLiteral("grid_rows"));
        db::PgQuery query(QStringLiteral("dsRows"), &con, {QStringLiteral("select firma, grup from r order by n")}, {},
                          {{QStringLiteral("firma"), db::FieldKind::WideString, 50},
                           {QStringLiteral("grup"), db::FieldKind::WideString, 50}});
        query.Open();
        ui::DataSetModel model(&query, {ui::GridColumn(QStringLiteral("Firma"), QStringLiteral("firma"), 100),
                                        ui::GridColumn(QStringLiteral("Grup"), QStringLiteral("grup"), 100)});
        ui::GridViewModel rows;
        rows.setSourceDataSet(&model);
        if (sortDescendingBy >= 0)
            rows.sort(sortDescendingBy, Qt::DescendingOrder);
        // The first column grouped is the outermost level: {1, 0} puts Grup above Firma.
        for (int column : groupBy)
            rows.groupByColumn(column);
        auto display = [&rows] {
            QStringList texts;
            for (int row = 0; row < rows.rowCount(); ++row)
                texts << rows.index(row, 0).data().toString();
            return texts;
        };
        if (!fold.isEmpty()) {
            const int row = int(display().indexOf(fold));
            QVERIFY(rows.isGroupRow(row));
            // Folded while no filter is set, so that the filter applied next has to keep the
            // folded state.
            rows.setExpanded(row, false);
        }
        rows.setColumnFilter(0, filter);
        // Also makes sure that both lists have the same length, which the indexing of shown in the
        // loop below relies on.
        QCOMPARE(display(), shown);
        int dataRows = 0;
        for (int row = 0; row < rows.rowCount(); ++row) {
            // None of the test's values contains " : ", so that text marks the group rows in the
            // expected list.
            QCOMPARE(rows.isGroupRow(row), shown[row].contains(u" : "));
            if (!rows.isGroupRow(row))
                QCOMPARE(rows.dataRowNumber(row), ++dataRows);
        }
        // Rows folded away still count among the rows the filter keeps.
        const auto kept = std::count_if(firma.cbegin(), firma.cend(), [&filter](const QString &name) {
            // Counted here from the input alone, without the view model. NULL passes only when
            // there is no filter.
            return filter.isEmpty() || (name != u"~" && name.contains(filter, Qt::CaseInsensitive));
        });
        // In the folded case this is 4, three betas and zed, although zed is the only data row on
        // display.
        QCOMPARE(rows.dataRowCount(), int(kept));
    }

    void groupsOfAReopenedListAreItsOwn()
    {
        w->serverStep();
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        QVERIFY(grid->groupByColumn(0));
        QCOMPARE(grid->view()->model()->index(0, 0).data().toString(), QStringLiteral("Firma : Alfa SA (1)"));
        // The same number of companies under other names: the groups are made anew.
        PgCluster::instance().exec(QStringLiteral("zav_kez"), QStringLiteral("update schema_name set firma = 'Nou ' || firma"));
        // The grouping set before stays in force when the list is loaded again, so only the groups
        // themselves have to change. An unchanged row count must not let the old ones pass as
        // current.
        w->serverStep();
        // "Nou " has four characters, and substr() counts from 1, so the old name starts at 5. As
        // above, this comes before the checks so that a failure leaves the names right.
        PgCluster::instance().exec(QStringLiteral("zav_kez"),
                                   QStringLiteral("update schema_name set firma = substr(firma, 5) where firma like 'Nou %'"));
        QCOMPARE(grid->displayedRowCount(), 10);
        QCOMPARE(grid->view()->model()->index(0, 0).data().toString(), QStringLiteral("Firma : Nou Alfa SA (1)"));
        QCOMPARE(grid->view()->model()->index(1, 0).data().toString(), QStringLiteral("Nou Alfa SA"));
    }

    void groupRowShowsAValueAsTyped()
    {
        // The value looks like a placeholder of QString::arg(). A caption built by chained arg()
        // calls would put the count or another part into it.
        PgCluster::instance().exec(QStringLiteral("zav_kez"),
                                   QStringLiteral("update schema_name set firma = 'Alfa %1 SA' where schema_name = 'f_alfa'"));
        w->serverStep();
        PgCluster::instance().exec(QStringLiteral("zav_kez"),
                                   QStringLiteral("update schema_name set firma = 'Alfa SA' where schema_name = 'f_alfa'"));
        ui::DataGrid *grid = w->frmKEZ->cxGrid1;
        QVERIFY(grid->groupByColumn(0));
        QCOMPARE(grid->view()->model()->index(0, 0).data().toString(), QStringLiteral("Firma : Alfa %1 SA (1)"));
    }

    void buttonColumnCannotBeGroupedNorFiltered()
    {
        // No sign-on is needed: the columns, with their filter cells and grouping rules, exist
        // before the grid has any rows.
        ui::DataGrid *grid = w->frmKEZ->cxGrid2;
        QVERIFY(grid->filterHeader()->filterEditor(0));
        QVERIFY(!grid->filterHeader()->filterEditor(1));
        QVERIFY(!grid->groupByColumn(1));
        QVERIFY(grid->rows()->groupColumns().isEmpty());
        // A header dragged into the box: accepted for "Aplicatie", refused for the buttons.
        for (int column : {1, 0}) {
            QMimeData mime;
            // The dragged column travels as its number in decimal text.
            mime.setData(QLatin1String(ui::GroupByBox::ColumnMimeType), QByteArray::number(column));
            QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(grid->groupByBox(), &enter);
            QCOMPARE(enter.isAccepted(), column == 0);
            // The drop is sent even after the refused drag, so the box has to refuse it on its own
            // as well.
            QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(grid->groupByBox(), &drop);
        }
        // Column 1 was tried first and must have left nothing behind, so the list holds column 0
        // alone.
        QCOMPARE(grid->rows()->groupColumns(), QList<int>{0});
    }

    void lanseazaDrawnInEveryRow()
    {
        w->serverStep();
        w->frmKEZ->cxButtonOK_Firme->click();
        w->operatorStep(QStringLiteral("ana"), QStringLiteral("p"));
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        ui::DataGrid *grid = w->frmKEZ->cxGrid2;
        QCOMPARE(grid->displayedRowCount(), 3);
        QVERIFY(grid->view()->columnWidth(0) >= 200);
        QCOMPARE(grid->view()->columnWidth(1), 87);
        // The column has a least width: asked for 120, it goes back to 200.
        grid->view()->horizontalHeader()->resizeSection(0, 120); // the user narrows it
        QCOMPARE(grid->view()->columnWidth(0), 200);
        // Every row's button cell holds the drawn button: its face differs from the row colour.
        const QImage image = grid->view()->viewport()->grab().toImage();
        for (int row = 0; row < 3; ++row) {
            const int x = grid->view()->columnViewportPosition(1) + 4;
            const int y = grid->view()->rowViewportPosition(row) + grid->view()->rowHeight(row) / 2;
            // The pixel is 4 inside the button column at half the row's height, and is compared
            // with the row's own background from column 0. Equal colours would mean that no button
            // was drawn there.
            QVERIFY2(image.pixelColor(x, y) != rowColour(grid, row), qPrintable(QString::number(row)));
        }
        saveScreenshot(w->frmKEZ, QStringLiteral("aplicatii"));
        // From here on the test only visits the remaining pages for pictures; with no screenshot
        // folder set, the calls write nothing.
        w->frmKEZ->PageControl1->setCurrentIndex(0);
        saveScreenshot(w->frmKEZ, QStringLiteral("log1"));
        w->frmKEZ->PageControl1->setCurrentIndex(2);
        saveScreenshot(w->frmKEZ, QStringLiteral("log2"));
        w->frmKEZ->cxButton1->click();
        saveScreenshot(w->frmKEZ->passwordWindow(), QStringLiteral("parola"));
    }
};

// Makes the main() with a QApplication, which widgets need. The include after it brings in the
// generated code for the Q_OBJECT class, as that class is declared in a source file and not in a
// header.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
