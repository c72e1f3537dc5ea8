/*
 * Shows a query's rows in a table and keeps the current row of the two in step. bind stacks a
 * model over the query, the filter proxy over the model and the view on top; rows seen by the view
 * are display rows and are mapped through the proxy before they reach the query. A change of row
 * travels from the view to the query or from the model to the view, and syncing_ stops it from
 * coming back. bind has to run before rows are read or focused.
 */
#include "ui/ZavGrid.h"

#include "db/PgQuery.h"
#include "ui/ButtonColumnDelegate.h"
#include "ui/DataSetModel.h"
#include "ui/FilterHeader.h"
#include "ui/GridFilterProxy.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

ZavGrid::ZavGrid(QWidget *parent)
    : QWidget(parent), view_(new QTableView(this)), proxy_(new GridFilterProxy(this))
{
    header_ = new FilterHeader(view_);
    view_->setHorizontalHeader(header_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSortingEnabled(true);
    // Enabling sorting sorts at once by the header's current section; column -1 takes that back,
    // so rows start in the query's order.
    view_->sortByColumn(-1, Qt::AscendingOrder);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    // Tab then leaves the table for the next control instead of going from cell to cell.
    view_->setTabKeyNavigation(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    setFocusProxy(view_);
    // The view has the focus and receives the keys, so they have to be caught there.
    view_->installEventFilter(this);

    connect(header_, &FilterHeader::filterChanged, this, [this](int column, const QString &text) {
        // The filter goes in first, because the next call asks the proxy which rows are left.
        proxy_->setColumnFilter(column, text);
        keepCurrentRowVisible();
    });
}

void ZavGrid::bind(db::PgQuery *query, const QList<GridColumn> &columns)
{
    model_ = new DataSetModel(query, columns, this);
    proxy_->setSourceDataSet(model_);
    // Column widths need the model's columns, and setModel gives the view a new selection model,
    // so the widths and the connection below must come after it.
    view_->setModel(proxy_);

    QList<bool> filterable;
    for (int i = 0; i < columns.size(); ++i) {
        filterable << (columns[i].filterable && !columns[i].fieldName.isEmpty());
        view_->setColumnWidth(i, columns[i].width);
        if (!columns[i].buttonCaption.isEmpty()) {
            auto *delegate = new ButtonColumnDelegate(view_);
            view_->setItemDelegateForColumn(i, delegate);
            connect(delegate, &ButtonColumnDelegate::clicked, this,
                    [this](const QModelIndex &index) { pressButton(index.row(), index.column()); });
            buttonColumns_ << i;
        }
    }
    header_->setFilterableColumns(filterable);

    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // Skips changes that focusSourceRow is making, and the invalid index left when the
                // view loses its current row; the query then keeps its row.
                if (syncing_ || !current.isValid())
                    return;
                // While this is set, a row change reported by the model is ignored by
                // focusSourceRow. The guard restores the flag even if setCurrentRow throws.
                QScopedValueRollback guard(syncing_, true);
                model_->query()->setCurrentRow(proxy_->mapToSource(current).row());
            });
    connect(model_, &DataSetModel::currentRowChanged, this, &ZavGrid::focusSourceRow);
}

int ZavGrid::displayedRowCount() const
{
    return proxy_->rowCount();
}

int ZavGrid::sourceRowAt(int displayRow) const
{
    // If source rows 2 and 5 are shown in that order, display row 1 gives 5; a row outside the
    // shown range gives -1.
    const QModelIndex index = proxy_->index(displayRow, 0);
    return index.isValid() ? proxy_->mapToSource(index).row() : -1;
}

void ZavGrid::focusDisplayRow(int displayRow)
{
    const QModelIndex index = proxy_->index(displayRow, 0);
    if (index.isValid())
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ZavGrid::pressButton(int displayRow, int column)
{
    if (!buttonColumns_.contains(column) || displayRow < 0 || displayRow >= displayedRowCount())
        return;
    // This moves the query to the pressed row before the signal goes out, so a receiver finds it
    // there. The next call stays on the row and only moves the current cell to the button's
    // column.
    focusDisplayRow(displayRow);
    view_->setCurrentIndex(proxy_->index(displayRow, column));
    Q_EMIT buttonClicked(column);
}

bool ZavGrid::eventFilter(QObject *watched, QEvent *event)
{
    // Space on a button cell presses its button; Enter presses nothing.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = view_->currentIndex();
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && current.isValid()
            && buttonColumns_.contains(current.column())) {
            pressButton(current.row(), current.column());
            // The key is used up here, so the view does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ZavGrid::focusSourceRow(int row)
{
    if (syncing_)
        return;
    QScopedValueRollback guard(syncing_, true);
    // A negative row and a row hidden by the filter both end as an invalid index; the view then
    // has no current row, and the query is left alone.
    const QModelIndex shown = row >= 0 ? proxy_->mapFromSource(model_->index(row, 0)) : QModelIndex();
    if (shown.isValid())
        view_->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        view_->selectionModel()->clear();
}

void ZavGrid::keepCurrentRowVisible()
{
    // A filter that hides the current row moves it to the first row still shown, so the
    // row a later step reads is always one the user can see.
    const int current = model_ ? model_->query()->currentRow() : -1;
    // The view may have lost a row the query still holds: if a filter hid everything while the
    // query was on row 4, loosening it puts the view back on row 4.
    if (current >= 0 && proxy_->mapFromSource(model_->index(current, 0)).isValid()) {
        focusSourceRow(current);
        return;
    }
    // focusDisplayRow leaves syncing_ unset, unlike focusSourceRow, so this move is passed on to
    // the query.
    if (proxy_->rowCount() > 0)
        focusDisplayRow(0);
}

} // namespace ui
