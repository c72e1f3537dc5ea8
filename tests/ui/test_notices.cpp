/*
 * Tests the texts, captions and layout of notice and error boxes, in two ways. Where a
 * NoticeRecorder is alive, the calls leave entries in its list and the tests read those; elsewhere
 * readRealBox lets a real QMessageBox open, copies its properties into a ShownBox and clicks Ok.
 * The pure text functions (title, full stop, error message, cutting) are called directly, mostly
 * with rows from a matching _data slot. The application title is shared state, so tests that check
 * a caption built from it set it first.
 */
#include "tests/support/NoticeRecorder.h"
#include "ui/Notices.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

// What was read from a box while it was up. The box may be gone once it is dismissed, so the tests
// compare these copies and never the widget itself.
struct ShownBox {
    // Stays false when no message box came up; the other fields then hold only their defaults, so
    // tests check this one first.
    bool seen = false;
    QString caption;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // Format of the label inside the box, kept apart from the box's own format because the label
    // is what draws the text. It stays AutoText if the label is not found, which fails a
    // comparison with PlainText.
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString labelText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons standardButtons;
    // Counts custom buttons too, which the standardButtons flags would not reveal.
    int buttons = 0;
};

// Shows a box the real way (no recorder installed) and reads it while it is up, the way the
// user would meet it, then dismisses it. The box is looked for until it is up: a handler
// that ends in the error box first takes in the input queued while it ran, and whatever
// else was queued with it runs then too.
ShownBox readRealBox(const std::function<void()> &show)
{
    ShownBox shown;
    QTimer look;
    look.setInterval(10);
    QElapsedTimer waited;
    waited.start();
    // Runs on each tick inside the event loop of whatever show() opened. The locals are captured
    // by reference, which holds because the timer is itself a local of this function and is
    // stopped before it returns.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // Something else is up: end it, so that the test fails instead of waiting.
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
            // With no message box after ten seconds the search ends, and seen stays false.
            if (waited.elapsed() > 10000)
                look.stop();
            return;
        }
        // Stopped before the box is read and clicked, so that no further tick handles a box twice.
        look.stop();
        shown.seen = true;
        shown.caption = box->windowTitle();
        shown.text = box->text();
        shown.format = box->textFormat();
        shown.icon = box->icon();
        shown.standardButtons = box->standardButtons();
        shown.buttons = int(box->buttons().size());
        // Qt's own object name for the text label in a QMessageBox.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            shown.labelFormat = label->textFormat();
            shown.labelText = label->text();
        }
        // Ends the box's modal loop, which lets show() return; everything has to be read before
        // this.
        box->button(QMessageBox::Ok)->click();
    });
    // Must start before show(), which blocks while the box is up: the ticks arrive through the
    // box's own event loop.
    look.start();
    show();
    look.stop();
    return shown;
}

} // namespace

class TestNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The title is the file name after the last slash or backslash, up to its first dot, with the
    // first character kept and the rest in lower case: "C:\x\ZAV.KEZ.exe" gives "ZAV", then "Zav".
    void titleFromExecutable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("windows exe") << "C:\\Programe\\ZAV_KEZ.exe" << "Zav_kez";
        QTest::newRow("linux binary") << "/opt/zav/bin/ZAV_KEZ" << "Zav_kez";
        QTest::newRow("first dot ends it") << "C:\\x\\ZAV.KEZ.exe" << "Zav";
        QTest::newRow("first character kept") << "zAV_KEZ.exe" << "zav_kez";
        QTest::newRow("no folder") << "KEZ.EXE" << "Kez";
        QTest::newRow("one letter") << "Z.exe" << "Z";
    }
    void titleFromExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ui::applicationTitleFromExecutable(path), title);
    }

    // The rows fit a rule on the last character's code: up to 0x2E, the full stop itself, the text
    // is left alone, and from 0x2F on it gets a full stop. So "!" (0x21) and the apostrophe stay
    // as they are, while "/" , digits and letters are followed by one. An empty text has no last
    // character and stays empty.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("exclamation kept") << "Datele de logare nu sunt corecte!" << "Datele de logare nu sunt corecte!";
        QTest::newRow("letter") << "Field 'sediu' not found" << "Field 'sediu' not found.";
        QTest::newRow("digit") << "Found 0" << "Found 0.";
        QTest::newRow("full stop kept") << "Done." << "Done.";
        QTest::newRow("apostrophe (0x27) kept") << "'' is not a valid integer value'" << "'' is not a valid integer value'";
        QTest::newRow("slash (0x2F) gets one") << "a/" << "a/.";
        QTest::newRow("empty stays empty") << "" << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ui::errorBoxText(message), shown);
    }

    // A nested exception carries the cause, so its message is preferred; the outer one is used
    // when the inner message is empty.
    void innerErrorMessageWins()
    {
        try {
            try {
                throw std::runtime_error("inner reason");
            } catch (...) {
                // Has to be called inside the catch block, since it picks up the exception being
                // handled there.
                std::throw_with_nested(std::runtime_error("outer"));
            }
        } catch (const std::exception &error) {
            QCOMPARE(ui::errorMessage(error), QStringLiteral("inner reason"));
        }
        try {
            try {
                throw std::runtime_error("");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("outer"));
            }
        } catch (const std::exception &error) {
            QCOMPARE(ui::errorMessage(error), QStringLiteral("outer"));
        }
    }

    // The notice shown before the throw is kept, and the exception becomes a second entry, already
    // carrying the title and the added full stop.
    void handlerErrorsEndInTheErrorBoxWithTheTitle()
    {
        testsupport::NoticeRecorder recorder;
        ui::setApplicationTitle(QStringLiteral("Zav_kez"));
        bool after = false;
        ui::runHandler([&] {
            ui::ShowMessage(QStringLiteral("first a notice"));
            throw std::runtime_error("connection refused");
            after = true;
        });
        QVERIFY(!after);
        QCOMPARE(recorder.notices.size(), 2);
        QCOMPARE(recorder.notices[0].kind, testsupport::NoticeRecorder::Notice::Message);
        QCOMPARE(recorder.notices[0].text, QStringLiteral("first a notice"));
        QCOMPARE(recorder.notices[1].kind, testsupport::NoticeRecorder::Notice::Error);
        QCOMPARE(recorder.notices[1].caption, QStringLiteral("Zav_kez"));
        QCOMPARE(recorder.notices[1].text, QStringLiteral("connection refused."));
    }

    void realBoxesShowCaptionIconAndOneButton_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("error box") << true << int(QMessageBox::Critical) << QStringLiteral("connection refused.");
        QTest::newRow("message box") << false << int(QMessageBox::NoIcon) << QStringLiteral("Parola schimbata!");
    }
    void realBoxesShowCaptionIconAndOneButton()
    {
        QFETCH(bool, error);
        QFETCH(int, icon);
        QFETCH(QString, text);
        // Without a presenter the calls open real boxes, which readRealBox needs.
        ui::setNoticePresenter(nullptr);
        ui::setApplicationTitle(QStringLiteral("Zav_kez"));
        const ShownBox box = readRealBox([&] {
            if (error)
                ui::runHandler([] { throw std::runtime_error("connection refused"); });
            else
                ui::ShowMessage(QStringLiteral("Parola schimbata!"));
        });
        QVERIFY(box.seen);
        QCOMPARE(box.caption, QStringLiteral("Zav_kez"));
        QCOMPARE(box.text, text);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.buttons, 1);
    }

    void markupFromAServerIsShownAsTyped_data()
    {
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString link = QStringLiteral("<a href=\"https://evil.example/\">click here</a>");
        QTest::newRow("link in an error") << true << link << link + u'.';
        QTest::newRow("bold in a notice") << false << QStringLiteral("<b>Cont blocat</b> Nu va puteti loga!")
                                          << QStringLiteral("<b>Cont blocat</b> Nu va puteti loga!");
        QTest::newRow("html document in an error") << true << QStringLiteral("<html><body><h1>x</h1></body></html>")
                                                   << QStringLiteral("<html><body><h1>x</h1></body></html>.");
    }
    // Comparing the text alone would not be enough: QMessageBox hands back the same string whether
    // it draws it as markup or not. The formats are therefore checked as well, on the box and on
    // its label.
    void markupFromAServerIsShownAsTyped()
    {
        QFETCH(bool, errorBox);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ui::setApplicationTitle(QStringLiteral("Zav_kez"));
        const ShownBox box = readRealBox([&] {
            if (errorBox)
                ui::showErrorBox(text);
            else
                ui::ShowMessage(text);
        });
        QVERIFY(box.seen);
        QCOMPARE(box.caption, QStringLiteral("Zav_kez"));
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.labelFormat, Qt::PlainText);
        QCOMPARE(box.text, shown);
        QCOMPARE(box.labelText, shown);
    }

    // This box takes its caption as an argument, so the application title set by earlier tests
    // must not appear.
    void startupErrorBoxIsPlainToo()
    {
        const ShownBox box = readRealBox([] {
            ui::showStartupErrorBox(QStringLiteral("Application Error"), QStringLiteral("SettingsError: <i>x</i>."));
        });
        QVERIFY(box.seen);
        QCOMPARE(box.caption, QStringLiteral("Application Error"));
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.text, QStringLiteral("SettingsError: <i>x</i>."));
    }

    void longTextsAreCutKeepingStartAndEnd()
    {
        QCOMPARE(ui::boxText(QString(2000, u'a')), QString(2000, u'a')); // at the limit: whole

        // Sized to the cut: 1500 characters of start, 5 for the "\n...\n" mark and 495 of end make
        // exactly 2000.
        const QString start = QStringLiteral("START") + QString(1495, u'b');
        const QString middle(50000, u'm');
        const QString end = QString(490, u'e') + QStringLiteral("final");
        const QString cut = ui::boxText(start + middle + end);
        QCOMPARE(cut.size(), ui::kBoxTextLimit);
        QCOMPARE(cut, start + QStringLiteral("\n...\n") + end);

        // A character outside the basic plane is never split at either cut.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        // The first pair occupies units 1499 and 1500, so a cut after 1500 units would halve it;
        // likewise the last 495 units would begin with the second half of the other pair. Both
        // characters are dropped whole, leaving 1499 + 5 + 494 = 1998 units.
        const QString pairs = QString(1499, u'x') + smile + QString(3000, u'y') + smile + QString(494, u'z');
        const QString cutPairs = ui::boxText(pairs);
        QCOMPARE(cutPairs, QString(1499, u'x') + QStringLiteral("\n...\n") + QString(494, u'z'));
        QVERIFY(cutPairs.size() <= ui::kBoxTextLimit);

        // The error box applies the full-stop rule to the message and then cuts it: the end
        // kept is the message's own end, so the rule is the same as for a short message.
        {
            // The recorder lives only in this block, because the check after it needs a real box.
            testsupport::NoticeRecorder recorder;
            ui::showErrorBox(QString(5000, u'w') + QStringLiteral("failed"));
            ui::showErrorBox(QString(5000, u'w') + QStringLiteral("refuzat!"));
            ui::ShowMessage(QString(5000, u'n'));
            QCOMPARE(recorder.notices.size(), 3);
            QCOMPARE(recorder.notices[0].text.size(), ui::kBoxTextLimit);
            QVERIFY(recorder.notices[0].text.endsWith(QStringLiteral("wwfailed.")));
            QVERIFY(recorder.notices[1].text.endsWith(QStringLiteral("wwrefuzat!")));
            QCOMPARE(recorder.notices[2].text.size(), ui::kBoxTextLimit);
        }

        // And what the real box shows is the cut text.
        const ShownBox box = readRealBox([&] { ui::ShowMessage(start + middle + end); });
        QVERIFY(box.seen);
        QCOMPARE(box.text, cut);
    }
};

// Supplies a main() with a QApplication, which the message boxes need.
QTEST_MAIN(TestNotices)
#include "test_notices.moc"
