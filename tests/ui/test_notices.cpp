#include <QTimer>
#include <QPushButton>
#include <QMessageBox>
#include <QApplication>
#include "tests/support/NoticeRecorder.h"
#include "ui/Notices.h"

#include <QTest>
#include <stdexcept>

class TestNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

    void innerErrorMessageWins()
    {
        try {
            try {
                throw std::runtime_error("inner reason");
            } catch (...) {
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
        ui::setNoticePresenter(nullptr);
        ui::setApplicationTitle(QStringLiteral("Zav_kez"));
        // Read the box while it is up, then press its one button.
        QString caption, shown;
        int shownIcon = -1;
        QList<QAbstractButton *> buttons;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            shown = box->text();
            shownIcon = int(box->icon());
            buttons = box->buttons();
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            box->button(QMessageBox::Ok)->click();
        });
        if (error)
            ui::runHandler([] { throw std::runtime_error("connection refused"); });
        else
            ui::ShowMessage(QStringLiteral("Parola schimbata!"));
        QCOMPARE(caption, QStringLiteral("Zav_kez"));
        QCOMPARE(shown, text);
        QCOMPARE(shownIcon, icon);
        QCOMPARE(buttons.size(), 1);
    }
};

QTEST_MAIN(TestNotices)
#include "test_notices.moc"
