#include "ui/LayoutFonts.h"
#include "ui/PasswordWindowControls.h"

#include <QFile>
#include <QPainter>
#include <QImage>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

// The fonts the layout is measured in, on a system that has neither (Debian): Wine's copies
// from their folder when they are there, added only when the family is first asked for;
// Liberation Sans when they are not. The order of the tests matters: fonts once added stay
// in the program's font database.
class TestLayoutFonts : public QObject {
    Q_OBJECT

    QString wineFolder;

private Q_SLOTS:
    void initTestCase()
    {
        wineFolder = ui::layoutFontFolder();
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")) || QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
            QSKIP("the system has the layout's fonts of its own");
    }

    void liberationSansWithoutTheCopies()
    {
        QTemporaryDir empty;
        ui::setLayoutFontFolder(empty.path());
        QCOMPARE(ui::installedFamily(QStringLiteral("Tahoma")), QStringLiteral("Liberation Sans"));
        QCOMPARE(ui::installedFamily(QStringLiteral("MS Sans Serif")), QStringLiteral("Liberation Sans"));
        QVERIFY(!QFontDatabase::hasFamily(QStringLiteral("Tahoma")));

        // A window built now draws its labels in the stand-in.
        QWidget window;
        ui::PasswordWindowControls controls;
        controls.createControls(&window);
        QCOMPARE(QFontInfo(controls.cxLabel3->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void wineCopiesAddedAtFirstNeed()
    {
        QVERIFY2(QFile::exists(wineFolder + QStringLiteral("/tahoma.ttf")), "fonts-wine is installed by scripts/install-deps.sh");
        ui::setLayoutFontFolder(wineFolder);
        QVERIFY(!QFontDatabase::hasFamily(QStringLiteral("Tahoma")));

        QCOMPARE(ui::installedFamily(QStringLiteral("Tahoma")), QStringLiteral("Tahoma"));
        QVERIFY(QFontDatabase::hasFamily(QStringLiteral("Tahoma")));
        // Bold Tahoma is drawn with bold strokes (Wine's own bold face has the bold widths but
        // the regular strokes, so the regular face is emboldened instead).
        QFont regular(QStringLiteral("Tahoma"), 8);
        QFont bold = regular;
        bold.setBold(true);
        QCOMPARE(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
        const auto ink = [](const QFont &font) {
            QImage image(200, 40, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(4, 28, QStringLiteral("Password"));
            painter.end();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
            return dark;
        };
        QVERIFY2(ink(bold) > ink(regular) * 6 / 5, qPrintable(QStringLiteral("%1 against %2").arg(ink(bold)).arg(ink(regular))));
        // MS Sans Serif is drawn in the same Tahoma, which grows with the screen's density
        // (Wine's own MS Sans Serif is a bitmap of one size).
        QCOMPARE(ui::installedFamily(QStringLiteral("MS Sans Serif")), QStringLiteral("Tahoma"));
        QVERIFY(!QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")));
        QVERIFY(QFontDatabase::isSmoothlyScalable(QStringLiteral("Tahoma")));

        QWidget window;
        ui::PasswordWindowControls controls;
        controls.createControls(&window);
        QCOMPARE(QFontInfo(controls.cxLabel3->font()).family(), QStringLiteral("Tahoma"));
    }
};

QTEST_MAIN(TestLayoutFonts)
#include "test_layout_fonts.moc"
