#pragma once

#include "ui/GridColumn.h"

#include <QAbstractTableModel>
#include <QList>

namespace db {
class PgQuery;
}

namespace ui {

// The rows of a query as a read-only table model. The values stay in the query's result;
// the model converts a value only when it is shown.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    DataSetModel(db::PgQuery *query, QList<GridColumn> columns, QObject *parent = nullptr);
    ~DataSetModel() override;

    db::PgQuery *query() const { return query_; }
    // The query's field behind a column, or -1.
    int fieldIndexOf(int column) const { return fieldIndexes_.value(column, -1); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    // The query's current row changed from code (opening makes the first row current).
    void currentRowChanged(int row);

private:
    db::PgQuery *query_;
    QList<GridColumn> columns_;
    QList<int> fieldIndexes_;
    int listenerId_ = 0;
};

} // namespace ui
