/*
 * Checks the program's icons and its Windows resource script from the files themselves. The icon
 * file is parsed byte by byte, the separate PNG files and the icon built by the program are
 * checked for their sizes, and the script is run through the MinGW resource compiler, whose output
 * is searched for expected strings. The tests share no state, and the folders come from macros set
 * by the build.
 */
#include "ui/AppIcon.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

class TestResources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconFileHoldsFiveImages()
    {
        QFile file(QStringLiteral(ZAV_ICON_DIR "/ZAV_KEZ.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ico = file.readAll();
        const uchar *data = reinterpret_cast<const uchar *>(ico.constData());
        QCOMPARE(qFromLittleEndian<quint16>(data + 2), quint16(1)); // an icon
        QCOMPARE(qFromLittleEndian<quint16>(data + 4), quint16(5));
        const int sizes[] = {16, 24, 32, 48, 256};
        for (int i = 0; i < 5; ++i) {
            // The directory has a 6-byte header and then 16 bytes for each image, so the entry for
            // i = 2 starts at 6 + 32 = 38.
            const uchar *entry = data + 6 + 16 * i;
            // The width is a single byte and cannot hold 256, which is written as 0.
            QCOMPARE(int(entry[0] == 0 ? 256 : entry[0]), sizes[i]);
            QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
            const quint32 length = qFromLittleEndian<quint32>(entry + 8);
            const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
            // Checked before the copy, because mid() returns a shorter piece without complaint
            // when the range passes the end.
            QVERIFY(offset + length <= quint32(ico.size()));
            const QByteArray image = ico.mid(offset, length);
            if (sizes[i] == 256) {
                QVERIFY(image.startsWith("\x89PNG\r\n\x1a\n"));
                QCOMPARE(QImage::fromData(image).size(), QSize(256, 256));
                QVERIFY(QImage::fromData(image).hasAlphaChannel());
            } else {
                const uchar *header = reinterpret_cast<const uchar *>(image.constData());
                QCOMPARE(qFromLittleEndian<quint32>(header), quint32(40));
                QCOMPARE(qFromLittleEndian<qint32>(header + 4), sizes[i]);
                // The header's height covers the colour rows and the transparency mask stored
                // after them, so the 16-pixel image says 32.
                QCOMPARE(qFromLittleEndian<qint32>(header + 8), sizes[i] * 2);
                QCOMPARE(qFromLittleEndian<quint16>(header + 14), quint16(32));
                // Alpha is used: the corner is transparent, the middle opaque.
                const int rowBytes = sizes[i] * 4;
                // Pixels follow the 40-byte header, four bytes each with alpha last. For size 16
                // the middle one has its alpha at 8 * 64 + 8 * 4 + 3 = 547.
                const uchar *pixels = header + 40;
                QCOMPARE(int(pixels[3]), 0);
                QCOMPARE(int(pixels[(sizes[i] / 2) * rowBytes + (sizes[i] / 2) * 4 + 3]), 255);
            }
        }
    }

    void desktopIconsAndWindowIcon()
    {
        // An image that cannot be loaded has size 0 by 0, so a missing file fails here too.
        for (int size : ui::AppIconSizes)
            QCOMPARE(QImage(QStringLiteral(ZAV_ICON_DIR "/zav_kez-%1.png").arg(size)).size(), QSize(size, size));
        QCOMPARE(ui::applicationIcon().availableSizes().size(), 5);
    }

    void resourceScriptCompiles()
    {
        const QString windres = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-windres"));
        if (windres.isEmpty())
            QSKIP("no MinGW resource compiler on this machine");
        QTemporaryDir dir;
        QProcess process;
        // Puts the compiler's error output into readAll(), so that a failure prints its reason.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(windres, {QStringLiteral("--preprocessor=cpp"), QStringLiteral("-I"), QStringLiteral(ZAV_ICON_DIR),
                                QStringLiteral("-I"), QStringLiteral(ZAV_RESOURCE_DIR),
                                QStringLiteral(ZAV_RESOURCE_DIR "/ZAV_KEZ.rc"), QStringLiteral("-O"), QStringLiteral("res"),
                                QStringLiteral("-o"), dir.filePath(QStringLiteral("ZAV_KEZ.res"))});
        // Also false when the compiler could not be started.
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());
        QFile res(dir.filePath(QStringLiteral("ZAV_KEZ.res")));
        QVERIFY(res.open(QIODevice::ReadOnly));
        const QByteArray compiled = res.readAll();
        // The manifest travels whole, and the version strings are there (UTF-16).
        QVERIFY(compiled.contains("PerMonitorV2"));
        QVERIFY(compiled.contains("true/pm"));
        QVERIFY(compiled.contains("asInvoker"));
        // The length is given in bytes, 7 characters of 2 bytes each, because UTF-16 text has zero
        // bytes in it that would end an ordinary C string.
        QVERIFY(compiled.contains(QByteArray::fromRawData(reinterpret_cast<const char *>(u"1.0.0.0"), 14)));
        QVERIFY(compiled.contains(QByteArray::fromRawData(reinterpret_cast<const char *>(u"MAINICON"), 16)));
    }
};

// Icons are built on pixmaps, which need the application object this macro creates.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
