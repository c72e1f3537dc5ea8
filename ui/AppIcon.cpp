/*
 * Paints the program's icon with vector shapes and serves it through one shared QIcon. The icon's
 * engine turns a requested size into a square side, has drawAppIcon paint it on the first request
 * and keeps the pixmap under that side for later ones.
 */
#include "ui/AppIcon.h"

#include <QHash>
#include <QIconEngine>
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
    // The coordinates below lie on a 64 by 64 square. At size 32 the scale is 0.5, so the tile's
    // 58 units become 29 pixels.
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
    // Odd-even filling leaves the inner circle as a hole through which the tile shows.
    ring.setFillRule(Qt::OddEvenFill);
    painter.drawPath(ring);
    painter.drawRect(QRectF(32, 28.5, 22, 7));
    painter.drawRect(QRectF(44, 35, 5, 8));
    painter.drawRect(QRectF(51, 35, 4, 6));
    return image;
}

namespace {

// Draws a size only when it is first asked for.
class AppIconEngine : public QIconEngine {
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    // Mode and state are not part of the cache key, so a disabled icon gets the same picture as a
    // normal one.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // A request for 48 by 32 yields a side of 32. The lower bound of 1 keeps an empty size
        // from producing a null image.
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto found = cache_.find(side);
        if (found == cache_.end())
            found = cache_.insert(side, QPixmap::fromImage(drawAppIcon(side)));
        return *found;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : AppIconSizes)
            sizes << QSize(size, size);
        return sizes;
    }
    QIconEngine *clone() const override { return new AppIconEngine(*this); }

private:
    QHash<int, QPixmap> cache_;
};

} // namespace

QIcon applicationIcon()
{
    static const QIcon icon(new AppIconEngine);
    return icon;
}

} // namespace ui
