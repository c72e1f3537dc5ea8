/*
 * Presents a query's result to Qt's item views without copying its rows: row counts and values are
 * read from the query on each call. The constructor turns field names into field indexes once and
 * registers a listener, through which query events become model signals. The destructor removes
 * that listener, so the query must outlive the model.
 */
#include "ui/DataSetModel.h"

#include "db/PgQuery.h"

namespace ui {

DataSetModel::DataSetModel(db::PgQuery *query, QList<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), query_(query), columns_(std::move(columns))
{
    for (const GridColumn &column : columns_)
        fieldIndexes_ << (column.fieldName.isEmpty() ? -1 : query_->fieldIndex(column.fieldName));
    listenerId_ = query_->addListener([this](db::PgQuery::Event event) {
        switch (event) {
        case db::PgQuery::Event::Opened:
        case db::PgQuery::Event::Closed:
            // The rows may be entirely different now, so views must drop their indexes first; the
            // current row is announced after the reset, when rows can be looked up again.
            beginResetModel();
            endResetModel();
            Q_EMIT currentRowChanged(query_->currentRow());
            break;
        case db::PgQuery::Event::CurrentChanged:
            Q_EMIT currentRowChanged(query_->currentRow());
            break;
        case db::PgQuery::Event::RowChanged: {
            const int row = query_->currentRow();
            // Without a current row there is no cell to refresh.
            if (row >= 0)
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
            break;
        }
        }
    });
}

DataSetModel::~DataSetModel()
{
    query_->removeListener(listenerId_);
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : query_->recordCount();
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const GridColumn &column = columns_[index.column()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // A caption wins over the field, so a button cell shows the same text in each row.
        if (!column.buttonCaption.isEmpty())
            return column.buttonCaption;
        const int field = fieldIndexes_[index.column()];
        if (field < 0)
            return {};
        const auto value = query_->valueAt(index.row(), field);
        return value ? QVariant(*value) : QVariant();
    }
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        && section >= 0 && section < columns_.size())
        return columns_[section].caption;
    // An empty label replaces the row numbers that the base class would supply.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return QString();
    return {};
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace ui
