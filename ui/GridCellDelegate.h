#pragma once

#include "ui/GridStyles.h"

#include <QStyledItemDelegate>

namespace ui {

// Paints the cells of a grid with the styles of its style sheet: even and odd rows by
// their position on display, group rows with their expand mark, the focused row as the
// selection while the grid has the focus and as inactive otherwise.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridCellDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The element whose style a cell takes.
    static GridElement elementFor(const QStyleOptionViewItem &option, const QModelIndex &index);
    // The background and text colours of a cell, after the style sheet chain.
    static QColor backgroundFor(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QColor textFor(const QStyleOptionViewItem &option, const QModelIndex &index);

protected:
    void paintBackground(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
};

// The style an element takes in both grids (no view styles of their own).
const GridStyle *gridStyle(GridElement element);

// Gives a widget the colours that an element's style assigns, in the palette roles named.
void applyGridStyle(QWidget *widget, GridElement element, QPalette::ColorRole background, QPalette::ColorRole text);

} // namespace ui
