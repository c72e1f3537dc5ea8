/*
 * Colours and paints grid cells. For each cell elementFor picks one style element, and the
 * background and text colours come from its style, or from the option's palette where the style
 * sets none. applyGridStyle carries the same styles over to the palette of a whole widget.
 */
#include "ui/GridCellDelegate.h"

#include "ui/GridViewModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

namespace ui {

const GridStyle *gridStyle(GridElement element)
{
    static const std::map<GridElement, QString> noViewStyles;
    return resolveStyle(zavStyleRepository(), noViewStyles, MainStyleSheet, element);
}

void applyGridStyle(QWidget *widget, GridElement element, QPalette::ColorRole background, QPalette::ColorRole text)
{
    const GridStyle *style = gridStyle(element);
    if (!style)
        return;
    // Starting from the widget's own palette keeps the roles and colours that the style leaves
    // unset.
    QPalette colours = widget->palette();
    if (style->background)
        colours.setColor(background, *style->background);
    if (style->text)
        colours.setColor(text, *style->text);
    widget->setPalette(colours);
}

GridCellDelegate::GridCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

GridElement GridCellDelegate::elementFor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Null when the option names no item view; the focused-row test is then skipped.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Comparing rows, not cells, highlights the full width of the focused row. This comes before
    // the group test, so a focused group row is highlighted as well.
    if (view && view->currentIndex().isValid() && view->currentIndex().row() == index.row())
        return view->hasFocus() ? GridElement::Selection : GridElement::Inactive;
    if (index.data(GridViewModel::GroupRowRole).toBool())
        return GridElement::Group;
    // One of the two stripe styles is enough to turn striping on.
    const bool striped = gridStyle(GridElement::ContentEven) || gridStyle(GridElement::ContentOdd);
    return dataRowElement(index.row(), striped);
}

QColor GridCellDelegate::backgroundFor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const GridStyle *style = gridStyle(elementFor(option, index));
    if (style && style->background)
        return *style->background;
    return option.palette.color(QPalette::Base);
}

QColor GridCellDelegate::textFor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const GridStyle *style = gridStyle(elementFor(option, index));
    if (style && style->text)
        return *style->text;
    return option.palette.color(QPalette::Text);
}

void GridCellDelegate::paintBackground(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->fillRect(option.rect, backgroundFor(option, index));
}

void GridCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    paintBackground(painter, option, index);
    QRect textRect = option.rect.adjusted(3, 0, -3, 0);
    if (index.data(GridViewModel::GroupRowRole).toBool()) {
        // The expand mark, then the group's caption.
        const int size = std::min(9, option.rect.height() - 4);
        const QRect mark(option.rect.left() + 3, option.rect.center().y() - size / 2, size, size);
        painter->setPen(textFor(option, index));
        painter->drawRect(mark);
        painter->drawLine(mark.left() + 2, mark.center().y(), mark.right() - 2, mark.center().y());
        // The upright stroke turns the minus of an expanded group into a plus.
        if (!index.data(GridViewModel::ExpandedRole).toBool())
            painter->drawLine(mark.center().x(), mark.top() + 2, mark.center().x(), mark.bottom() - 2);
        // A 9-pixel mark ends 11 pixels from the cell's left edge, so the caption starts at 16.
        textRect.setLeft(mark.right() + 5);
    }
    painter->setPen(textFor(option, index));
    painter->setFont(option.font);
    const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    painter->restore();
}

} // namespace ui
