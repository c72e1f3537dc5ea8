/*
 * Paints a narrow vertical header without row numbers: each section gets a background, two border
 * lines and, on the view's current row, a triangle. The view is looked up through the parent
 * widget at each paint, so the header keeps no row of its own.
 */
#include "ui/IndicatorHeader.h"

#include "ui/GridCellDelegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPolygon>

namespace ui {

IndicatorHeader::IndicatorHeader(QWidget *parent)
    : QHeaderView(Qt::Vertical, parent)
{
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
    setFixedWidth(Width);
}

QSize IndicatorHeader::sizeHint() const
{
    return QSize(Width, QHeaderView::sizeHint().height());
}

void IndicatorHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const GridStyle *style = gridStyle(GridElement::Indicator);
    painter->fillRect(rect, style && style->background ? *style->background : palette().color(QPalette::Button));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    const auto *view = qobject_cast<const QAbstractItemView *>(parentWidget());
    if (view && view->currentIndex().isValid() && view->currentIndex().row() == logicalIndex) {
        // A small triangle pointing at the focused row.
        const int h = std::min(8, rect.height() - 4);
        // In a row 20 high the triangle is 8 high and 4 wide; a row 10 high shrinks it to 6 by 3,
        // so it stays inside the section.
        const int x = rect.left() + 3;
        const int y = rect.center().y();
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::black);
        painter->drawPolygon(QPolygon({QPoint(x, y - h / 2), QPoint(x + h / 2, y), QPoint(x, y + h / 2)}));
    }
}

} // namespace ui
