/*
 * Turns a dragged column header into a request to group, and a press on a grouped column's button
 * into a request to stop. The box only emits these signals; its buttons change when showGrouping
 * is called. Enter, move and drop events pass through one shared check, which reads the column
 * number from the drag's data and asks the predicate. Until a predicate is set, no column is
 * accepted.
 */
#include "ui/GroupByBox.h"

#include "ui/GridCellDelegate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace ui {

GroupByBox::GroupByBox(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Group by box"));
    applyGridStyle(this, GridElement::GroupByBox, QPalette::Window, QPalette::WindowText);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(6, 4, 6, 4);
    hint_ = new QLabel(QStringLiteral("Drag a column header here to group by that column"), this);
    layout_->addWidget(hint_);
    layout_->addStretch();
}

void GroupByBox::showGrouping(const QList<int> &columns, const QStringList &captions)
{
    qDeleteAll(groupButtons_);
    groupButtons_.clear();
    hint_->setVisible(columns.isEmpty());
    for (int i = 0; i < columns.size(); ++i) {
        // value() gives an empty caption when there are fewer captions than columns, where an
        // index would be out of range.
        auto *button = new QPushButton(captions.value(i), this);
        button->setToolTip(QStringLiteral("Press to stop grouping by this column"));
        button->setAutoDefault(false);
        const int column = columns[i];
        connect(button, &QPushButton::clicked, this, [this, column] { Q_EMIT ungroupRequested(column); });
        // Buttons take the first positions in grouping order, so the hint and the stretch stay
        // behind them.
        layout_->insertWidget(i, button);
        button->show();
        groupButtons_ << button;
    }
}

int GroupByBox::draggedColumn(const QMimeData *mime) const
{
    if (!mime || !mime->hasFormat(QLatin1String(ColumnMimeType)))
        return -1;
    bool ok = false;
    const int column = mime->data(QLatin1String(ColumnMimeType)).toInt(&ok);
    // A failed toInt gives 0, which is a real column, so the flag decides and bad data becomes -1.
    return ok ? column : -1;
}

int GroupByBox::acceptGroupable(QDropEvent *event) const
{
    const int column = draggedColumn(event->mimeData());
    if (column >= 0 && canGroup(column)) {
        event->acceptProposedAction();
        return column;
    }
    event->ignore();
    return -1;
}

void GroupByBox::dragEnterEvent(QDragEnterEvent *event)
{
    acceptGroupable(event);
}

void GroupByBox::dragMoveEvent(QDragMoveEvent *event)
{
    acceptGroupable(event);
}

void GroupByBox::dropEvent(QDropEvent *event)
{
    const int column = acceptGroupable(event);
    if (column >= 0)
        Q_EMIT groupRequested(column);
}

} // namespace ui
