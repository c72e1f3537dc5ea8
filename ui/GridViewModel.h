#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QSet>
#include <map>
#include <span>
#include <vector>

namespace ui {

class DataSetModel;

// What a grid puts on screen, worked out from the query's rows already in memory (nothing
// is fetched again): the rows that pass every column's filter, in the sorted column's
// order, each group under a heading row of its own when grouped. Heading rows count as rows,
// so the striping of the rows stays regular.
class GridViewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Data role of a group row: true.
    static constexpr int GroupRowRole = Qt::UserRole + 1;
    // Data role of a group row: whether it is expanded.
    static constexpr int ExpandedRole = Qt::UserRole + 2;

    explicit GridViewModel(QObject *parent = nullptr);

    void setSourceDataSet(DataSetModel *model);

    // Keeps the rows whose value contains the text, letter case ignored; empty removes it.
    void setColumnFilter(int column, const QString &text);
    const QMap<int, QString> &filters() const { return filters_; }

    // Groups by a column (appended to the grouping) or stops grouping by it.
    void groupByColumn(int column);
    void ungroupColumn(int column);
    const QList<int> &groupColumns() const { return groupColumns_; }
    bool isGroupRow(int row) const;
    bool isExpanded(int row) const;
    void setExpanded(int row, bool expanded);

    // The query row shown at a display row (-1 for a group row), and back (-1 when hidden).
    int sourceRow(int row) const;
    int rowOfSource(int sourceRow) const;
    // Data rows on display, and a data row's number among them counted from 1 (0 for none).
    int dataRowCount() const { return dataRows_; }
    int dataRowNumber(int row) const;


    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    // The rows on display were rebuilt (a view loses its current row then).
    void rowsRebuilt();

private:
    struct Entry {
        int sourceRow; // -1: a group row
        int group;     // index into groups_, for group rows
    };
    struct Group {
        int column;
        int firstRow; // the query row that gives the group its caption
        int parent;   // the enclosing group, or -1
        int count;
        mutable QString key; // made when first asked for: see groupKey()
    };
    // A grouped column's rows, numbered by their value's place among the column's distinct
    // values in order, letter case ignored: rows of one group share a number, and the
    // numbers order the groups. Made when the column is first grouped and kept until the
    // rows change, so that a filter keystroke while grouped only counts and places rows.
    struct ColumnGroups {
        std::vector<int> rankOfRow;       // by query row
        int ranks = 0;
        mutable std::vector<int> slotOf;  // by rank, -1 between uses
    };

    void rebuild();
    QString text(int sourceRow, int column) const;
    const ColumnGroups &columnGroups(int column);
    void appendGroups(std::span<const int> rows, int level, int parent);
    // The group's values from the outermost group down, letter case lowered: what its
    // folded state is remembered by across rebuilds.
    const QString &groupKey(int group) const;

    DataSetModel *source_ = nullptr;
    QMap<int, QString> filters_;
    QList<int> groupColumns_;
    QSet<QString> collapsed_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::map<int, ColumnGroups> columnGroups_;

    bool grouped_ = false;
    std::vector<int> rows_;          // without grouping: the source rows on display
    std::vector<Entry> entries_;     // with grouping
    std::vector<Group> groups_;
    std::vector<int> rowOfSource_;
    int dataRows_ = 0;
};

} // namespace ui
