/*
 * Checks which pages the sign-on window shows, what its boxes hold and what it reports, at
 * start-up and after clicks, keys and pastes. Most tests build their own SignOnWindow, so pages,
 * session and recorded notices start fresh and the tests need no order among themselves. The
 * start-up tests go through app::createWindows instead, which finds its settings file through an
 * environment variable and hands errors to a callback. That variable belongs to the whole process,
 * so it is set just before each such start and removed right after.
 */
#include "app/Startup.h"
#include "tests/support/SignOnWindow.h"

#include <QClipboard>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using testsupport::SignOnWindow;

namespace {

// Start-up with a settings file of that text; what it reports is kept.
std::unique_ptr<app::Windows> startWithSettings(const QByteArray &ini, QStringList &reports)
{
    // The folder and the file in it are deleted when this function returns, so the windows handed
    // back cannot go back to the file later.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zav.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the settings file");
    file.write(ini);
    // Closing writes out the buffered bytes; without it createWindows could find an empty file.
    file.close();
    qputenv(config::ConfigFileVariable, path.toLocal8Bit());
    // Each report becomes one string, caption and text joined by a bar, for example "Application
    // Error|SettingsError: ...". The callback holds a reference to the caller's list, so callers
    // declare the list before the windows and it outlives them.
    auto windows = app::createWindows([&](const QString &c, const QString &t) { reports << c + u'|' + t; });
    // A path left in the environment would point later starts at a deleted file.
    qunsetenv(config::ConfigFileVariable);
    return windows;
}

} // namespace

class TestPageFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsWithLog1AloneAndTheBoxesFilled()
    {
        SignOnWindow w;
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        QCOMPARE(w.frmKEZ->windowTitle(), QStringLiteral("frmKEZ"));
        // The tab widget counts hidden tabs too: all four pages exist from the start, and
        // visiblePages() tells which of them show.
        QCOMPARE(w.frmKEZ->PageControl1->count(), 4);
        QStringList captions;
        for (int i = 0; i < 4; ++i)
            captions << w.frmKEZ->PageControl1->tabText(i);
        QCOMPARE(captions, (QStringList{"Log1", "FirmeDisponibile", "Log2", "Aplicatii"}));

        QCOMPARE(w.frmKEZ->cxComboBox1->count(), 3);
        QCOMPARE(w.frmKEZ->cxComboBox1->currentText(), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.frmKEZ->cxComboBox1->itemText(2), QStringLiteral("db3.invalid"));
        QCOMPARE(w.frmKEZ->EditServerPort->text(), QStringLiteral("5432"));
        QCOMPARE(w.frmKEZ->Edit1->text(), QStringLiteral("o"));
        QVERIFY(w.frmKEZ->Edit2->text().isEmpty());
        QCOMPARE(w.frmKEZ->Edit2->echoMode(), QLineEdit::Password);
        QVERIFY(w.frmKEZ->Edit4->text().isEmpty());
        QVERIFY(w.frmKEZ->Edit3->text().isEmpty());
        QCOMPARE(w.frmKEZ->Edit3->echoMode(), QLineEdit::Password);

        // The Sign-on state and the connections start as built in; nothing is connected.
        QVERIFY(w.frmKEZ->session().vServerIP.isEmpty());
        // The port box already reads 5432, yet the session still holds 0: filling the boxes does
        // not fill the session. The connection below has its own built-in port.
        QCOMPARE(w.frmKEZ->session().vServerPort, 0);
        QVERIFY(w.frmKEZ->session().vUser.isEmpty());
        QVERIFY(!w.frmKEZ->session().con_KEZ.isConnected());
        QVERIFY(!w.frmKEZ->session().con_ZAV.isConnected());
        QCOMPARE(w.frmKEZ->session().con_KEZ.database(), QStringLiteral("zav_kez"));
        QCOMPARE(w.frmKEZ->session().con_ZAV.database(), QStringLiteral("zav1"));
        QCOMPARE(w.frmKEZ->session().con_KEZ.username(), QStringLiteral("zav"));
        QCOMPARE(w.frmKEZ->session().con_KEZ.port(), 5432);

        // The password-change window exists, hidden.
        QVERIFY(w.frmKEZ->passwordWindow());
        QVERIFY(!w.frmKEZ->passwordWindow()->isVisible());
        QVERIFY(w.notices.notices.isEmpty());
    }

    void startUpCreatesBothWindowsFromTheSettingsFile()
    {
        QStringList reports;
        auto windows = startWithSettings("[servers]\npreset1=primul\npreset2=al-doilea\n", reports);
        QVERIFY(windows);
        QVERIFY(reports.isEmpty());
        QCOMPARE(ui::applicationTitle(), QStringLiteral("test_page_flow"));
        // The window that frmKEZ opens for a password change must be the very object createWindows
        // returns, not a second one.
        QCOMPARE(windows->frmKEZ->passwordWindow(), windows->frmParola);
        QVERIFY(!windows->frmParola->isVisible());
        QCOMPARE(windows->frmKEZ->cxComboBox1->currentText(), QStringLiteral("primul"));
        QCOMPARE(windows->frmKEZ->cxComboBox1->count(), 2);
    }

    void errorWhileCreatingTheWindowsIsReported()
    {
        QStringList reports;
        // The value is a word where a number is needed, so start-up must give no windows and
        // exactly one report, which names the entry as section/key.
        auto windows = startWithSettings("[feed]\ntransfer_timeout=curand\n", reports);
        QVERIFY(!windows);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith(QStringLiteral("Application Error|SettingsError: ")), qPrintable(reports[0]));
        QVERIFY2(reports[0].contains(QStringLiteral("feed/transfer_timeout")), qPrintable(reports[0]));
    }

    // The settings file named in the environment is missing, or what is there cannot be read:
    // the start stops with the error box naming the file and the reason.
    void settingsFileThatCannotBeReadStopsTheStart()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("absent.ini"));
        const QString folder = dir.filePath(QStringLiteral("folder.ini"));
        // A folder with the name of a settings file passes a check for existence and fails only as
        // something to read, which sets it apart from the missing file.
        QVERIFY(QDir().mkpath(folder));
        const QList<QPair<QString, QString>> cases{
            {missing, QStringLiteral("the settings file named by ZAV_KEZ_CONFIG does not exist.")},
            {folder, QStringLiteral("the settings file cannot be read: it is a folder.")}};
        for (const auto &[path, reason] : cases) {
            // A fresh list for each case lets the comparison below also prove that nothing else
            // was reported.
            QStringList reports;
            qputenv(config::ConfigFileVariable, path.toLocal8Bit());
            auto windows = app::createWindows([&](const QString &c, const QString &t) { reports << c + u'|' + t; });
            qunsetenv(config::ConfigFileVariable);
            QVERIFY(!windows);
            // Giving both arguments in one arg() call fills them in a single pass, so a percent
            // sign in the path cannot be taken for a placeholder.
            QCOMPARE(reports, QStringList{QStringLiteral("Application Error|SettingsError: %1: %2").arg(path, reason)});
        }
    }

    void fewerPresetsWithoutSettings()
    {
        SignOnWindow w(config::DeploymentSettings{});
        QCOMPARE(w.frmKEZ->cxComboBox1->count(), 0);
        QVERIFY(w.frmKEZ->cxComboBox1->currentText().isEmpty());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    void labelsNameTheirBoxes()
    {
        SignOnWindow w;
        // The labels are looked up by object name, so these strings must match the names set on
        // the widgets, not the captions on screen.
        const QList<QPair<QString, QWidget *>> expected{
            {QStringLiteral("Label1"), w.frmKEZ->cxComboBox1}, {QStringLiteral("Label6"), w.frmKEZ->EditServerPort},
            {QStringLiteral("Label2"), w.frmKEZ->Edit1},       {QStringLiteral("Label3"), w.frmKEZ->Edit2},
            {QStringLiteral("Label5"), w.frmKEZ->Edit4},       {QStringLiteral("Label4"), w.frmKEZ->Edit3},
        };
        for (const auto &[label, box] : expected)
            QCOMPARE(w.frmKEZ->findChild<QLabel *>(label)->buddy(), box);
    }

    void companyOkRevealsLog2EvenWithAnEmptyList()
    {
        SignOnWindow w;
        w.frmKEZ->cxButtonOK_Firme->click();
        // FirmeDisponibile stays hidden, since no server step has revealed it; the button reveals
        // and activates Log2 alone.
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "Log2"}));
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
        QVERIFY(w.notices.notices.isEmpty());
        // Clicking a visible tab only changes the active Page.
        w.frmKEZ->PageControl1->setCurrentIndex(0);
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "Log2"}));
    }

    void failedStepLeavesThePagesAsTheyWere()
    {
        SignOnWindow w;
        w.frmKEZ->cxButtonOK_Firme->click();
        // With Log2 revealed but Log1 active, the failed step could go wrong either way, by hiding
        // a page or by moving to another; both are checked below.
        w.frmKEZ->PageControl1->setCurrentIndex(0);
        w.frmKEZ->cxComboBox1->setEditText(QStringLiteral("typed.example"));
        w.frmKEZ->EditServerPort->setText(QString());
        w.frmKEZ->cxButtonOK_Server->click();
        // The box ends its sentence with a full stop, which the exception text checked in
        // test_integer_text.cpp does not have.
        QCOMPARE(w.notices.errors(), QStringList{QStringLiteral("'' is not a valid integer value.")});
        QCOMPARE(w.notices.notices.first().caption, QStringLiteral("test_page_flow"));
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "Log2"}));
        QCOMPARE(w.activePage(), QStringLiteral("Log1"));
        QCOMPARE(w.frmKEZ->session().vServerIP, QStringLiteral("typed.example")); // the server text was taken before the port failed
        // The failed conversion leaves the port untouched, so after such a click the session holds
        // the new server text beside the old port.
        QCOMPARE(w.frmKEZ->session().vServerPort, 0);
    }

    void restoreFromMinimisedHidesNoPage()
    {
        SignOnWindow w;
        w.frmKEZ->cxButtonOK_Firme->click();
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "Log2"}));
        w.frmKEZ->showMinimized();
        // Hiding and showing again gives the window a second show. If that put the pages back to
        // their starting state, Log2 would vanish here.
        w.frmKEZ->hide();
        w.frmKEZ->showNormal();
        QVERIFY(w.frmKEZ->isVisible());
        QCOMPARE(w.visiblePages(), (QStringList{"Log1", "Log2"}));
        QCOMPARE(w.activePage(), QStringLiteral("Log2"));
    }

    void enterAndEscapePressNothing()
    {
        SignOnWindow w;
        for (QWidget *box : {static_cast<QWidget *>(w.frmKEZ->Edit1), static_cast<QWidget *>(w.frmKEZ->Edit2),
                             static_cast<QWidget *>(w.frmKEZ->EditServerPort), static_cast<QWidget *>(w.frmKEZ->cxComboBox1)}) {
            // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter,
            // so both are tried.
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
            QTest::keyClick(box, Qt::Key_Escape);
        }
        QVERIFY(w.notices.notices.isEmpty());
        // The server step stores the server text before it can fail on the port, so an empty value
        // shows that no key set it off.
        QVERIFY(w.frmKEZ->session().vServerIP.isEmpty());
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    void portBoxTakesDigitsOnly()
    {
        SignOnWindow w;
        QLineEdit *port = w.frmKEZ->EditServerPort;
        port->clear();
        // The keys arrive one at a time and each is judged alone: a, the minus, the space and x
        // are dropped, and 5, 4, 3, 2 stay.
        QTest::keyClicks(port, QStringLiteral("5a4-3 2x"));
        QCOMPARE(port->text(), QStringLiteral("5432"));
        // Pasted text that is not all digits is refused too.
        QApplication::clipboard()->setText(QStringLiteral("12ab"));
        // A paste is taken or refused as a whole; the digits 12 are not picked out of it.
        port->paste();
        QCOMPARE(port->text(), QStringLiteral("5432"));
        QApplication::clipboard()->setText(QStringLiteral("1"));
        port->paste();
        // The cursor still stands after the last typed digit, so the accepted paste is appended:
        // 5432 and 1 give 54321.
        QCOMPARE(port->text(), QStringLiteral("54321"));
    }
};

// Widgets and the clipboard need a full QApplication, which this macro creates; the guiless
// variant would not do.
QTEST_MAIN(TestPageFlow)
#include "test_page_flow.moc"
