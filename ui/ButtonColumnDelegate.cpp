/*
 * Paints the button cells and turns mouse events on them into the clicked signal. A left press
 * inside the button is remembered in pressed_, which paint reads to draw the button sunken; a
 * release on the same cell's button completes the click. Group rows take no part in this: they are
 * painted by the base class and their events are left to the view.
 */
#include "ui/ButtonColumnDelegate.h"

#include "ui/GridViewModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace ui {

namespace {

QRect buttonRect(const QRect &cell)
{
    // Painting and hit testing share this rectangle, so the one-pixel margin around the button
    // does not react to clicks.
    return cell.adjusted(1, 1, -1, -1);
}

} // namespace

void ButtonColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.data(GridViewModel::GroupRowRole).toBool()) {
        GridCellDelegate::paint(painter, option, index);
        return;
    }
    paintBackground(painter, option, index);
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.text = index.data().toString();
    button.state = QStyle::State_Enabled;
    if (pressed_ == index)
        button.state |= QStyle::State_Sunken;
    else
        button.state |= QStyle::State_Raised;
    if (option.state & QStyle::State_HasFocus)
        button.state |= QStyle::State_HasFocus;
    button.fontMetrics = option.fontMetrics;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

bool ButtonColumnDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (index.data(GridViewModel::GroupRowRole).toBool())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click, so it must arm the button too,
    // or every other fast click would be lost.
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && buttonRect(option.rect).contains(mouse->position().toPoint())) {
            pressed_ = index;
            return false; // the view still focuses the row
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const bool hit = pressed_ == index && buttonRect(option.rect).contains(mouse->position().toPoint());
        // Cleared after the hit is computed and before the signal, wherever the release lands, so
        // an abandoned press cannot complete later.
        pressed_ = QPersistentModelIndex();
        if (hit) {
            Q_EMIT clicked(index);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace ui
