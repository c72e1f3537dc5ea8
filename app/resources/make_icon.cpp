// Writes the program's icon as ZAV_KEZ.ico (16, 24, 32 and 48 pixels as 32-bit bitmaps with
// alpha, 256 pixels as PNG) and as PNG files for the desktop's icon theme.
#include "ui/AppIcon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtEndian>
#include <cstdio>

namespace {

// Appends the low byte first whatever the machine's own byte order: 32 becomes 20 00 in
// hexadecimal.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A 32-bit BI_RGB bitmap as an icon image: the header's height doubled, bottom-up BGRA
// rows, then the AND mask (all zero, the alpha channel masks).
QByteArray bitmapImage(const QImage &source)
{
    // This format stores colours not premultiplied by alpha and makes each scan line an array of
    // QRgb, which the cast below relies on.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // The width serves as the height too, so the image must be square.
    const int size = image.width();
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(size));
    put32(out, quint32(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // BI_RGB
    // The mask has one bit per pixel, each row padded to a multiple of 4 bytes: 16 pixels take 4
    // bytes, 48 take 8.
    const int maskStride = ((size + 31) / 32) * 4;
    // Pixels plus mask, without the 40-byte header: for size 16 that is 1024 + 64 = 1088.
    put32(out, quint32(size * size * 4 + maskStride * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(char(qBlue(line[x])));
            out.append(char(qGreen(line[x])));
            out.append(char(qRed(line[x])));
            out.append(char(qAlpha(line[x])));
        }
    }
    out.append(QByteArray(maskStride * size, '\0'));
    return out;
}

QByteArray pngImage(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QGuiApplication is constructed, which picks its platform plugin then;
    // with this one no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());

    QList<QByteArray> images;
    for (int size : ui::AppIconSizes) {
        const QImage image = ui::drawAppIcon(size);
        images << (size == 256 ? pngImage(image) : bitmapImage(image));
        image.save(folder.filePath(QStringLiteral("zav_kez-%1.png").arg(size)));
    }

    QByteArray ico;
    put16(ico, 0);
    put16(ico, 1); // icon
    put16(ico, quint16(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with five images,
    // at 86. If the first is a 16-pixel bitmap of 1128 bytes, the second starts at 1214.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        // images was filled in the order of AppIconSizes, so the same index fits both.
        const int size = ui::AppIconSizes[i];
        // Width and height are one byte each, and the format writes 256 as 0.
        ico.append(char(size >= 256 ? 0 : size));
        ico.append(char(size >= 256 ? 0 : size));
        ico.append(char(0));
        ico.append(char(0));
        put16(ico, 1);
        put16(ico, 32);
        put32(ico, quint32(images[i].size()));
        put32(ico, offset);
        offset += quint32(images[i].size());
    }
    // Must keep the order of the entries above, since their offsets were summed in it.
    for (const QByteArray &image : images)
        ico.append(image);
    QFile file(folder.filePath(QStringLiteral("ZAV_KEZ.ico")));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    return 0;
}
