#pragma once

#include <QMap>
#include <QSortFilterProxyModel>

namespace ui {

class DataSetModel;

// Sorting and the filter row over a DataSetModel. A column's filter keeps the rows whose
// value contains the typed text, letter case ignored; it works on the rows already loaded.
class GridFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit GridFilterProxy(QObject *parent = nullptr);

    void setSourceDataSet(DataSetModel *model);
    // An empty text removes the column's filter.
    void setColumnFilter(int column, const QString &text);
    QString columnFilter(int column) const { return filters_.value(column); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    DataSetModel *dataSet_ = nullptr;
    QMap<int, QString> filters_;
};

} // namespace ui
