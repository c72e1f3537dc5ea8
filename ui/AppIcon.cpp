#include "ui/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

QImage drawAppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);

    // The tile.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x31, 0x6A, 0xC5));
    tile.setColorAt(1, QColor(0x0B, 0x3D, 0x91));
    painter.setPen(QPen(QColor(0x08, 0x2B, 0x66), 2));
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(3, 3, 58, 58), 12, 12);

    // A key: a ring and a bit, in the yellow of the group-by box.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFE, 0xD5, 0x47));
    QPainterPath ring;
    ring.addEllipse(QPointF(22, 32), 12, 12);
    ring.addEllipse(QPointF(22, 32), 5, 5);
    ring.setFillRule(Qt::OddEvenFill);
    painter.drawPath(ring);
    painter.drawRect(QRectF(32, 28.5, 22, 7));
    painter.drawRect(QRectF(44, 35, 5, 8));
    painter.drawRect(QRectF(51, 35, 4, 6));
    return image;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : AppIconSizes)
        icon.addPixmap(QPixmap::fromImage(drawAppIcon(size)));
    return icon;
}

} // namespace ui
