#pragma once

#include <QPersistentModelIndex>
#include "ui/GridCellDelegate.h"

namespace ui {

// Draws a push button in every row of a button column, at all times, and reports a click
// on it. The cell's text (the button's caption) is what a screen reader reads.
class ButtonColumnDelegate : public GridCellDelegate {
    Q_OBJECT
public:
    using GridCellDelegate::GridCellDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

Q_SIGNALS:
    void clicked(const QModelIndex &index);

private:
    QPersistentModelIndex pressed_;
};

} // namespace ui
