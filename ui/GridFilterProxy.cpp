/*
 * Filters and sorts the loaded rows through Qt's proxy model. Filter texts are kept by grid
 * column, and each change to them re-runs the row test, which reads the query's raw value while
 * sorting compares display text. The source has to be set through setSourceDataSet, because
 * without dataSet_ the row test accepts every row.
 */
#include "ui/GridFilterProxy.h"

#include "db/PgQuery.h"
#include "ui/DataSetModel.h"

namespace ui {

GridFilterProxy::GridFilterProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(false);
}

void GridFilterProxy::setSourceDataSet(DataSetModel *model)
{
    dataSet_ = model;
    setSourceModel(model);
}

void GridFilterProxy::setColumnFilter(int column, const QString &text)
{
    if (text.isEmpty())
        filters_.remove(column);
    else
        filters_.insert(column, text);
    invalidateFilter();
}

bool GridFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (filters_.isEmpty() || !dataSet_)
        return true;
    const db::PgQuery *query = dataSet_->query();
    for (auto filter = filters_.cbegin(); filter != filters_.cend(); ++filter) {
        const int field = dataSet_->fieldIndexOf(filter.key());
        // A column bound to no field has no value to test, so its filter is passed over.
        if (field < 0)
            continue;
        const char *raw = query->rawValueAt(sourceRow, field);
        if (!raw || !QString::fromUtf8(raw).contains(filter.value(), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool GridFilterProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    return QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive) < 0;
}

} // namespace ui
