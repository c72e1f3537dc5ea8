#pragma once

#include "ui/GridColumn.h"

#include <QList>
#include <QWidget>

class QTableView;

namespace db {
class PgQuery;
}

namespace ui {

class DataSetModel;
class FilterHeader;
class GridFilterProxy;

// The data grid of both lists: a read-only table bound to a query, with column headers,
// the filter row under them and sorting by a header click. The focused row is the query's
// current row, and a row made current in the query is focused in the grid.
class ZavGrid : public QWidget {
    Q_OBJECT
public:
    explicit ZavGrid(QWidget *parent = nullptr);

    void bind(db::PgQuery *query, const QList<GridColumn> &columns);

    QTableView *view() const { return view_; }
    FilterHeader *filterHeader() const { return header_; }
    GridFilterProxy *proxy() const { return proxy_; }
    DataSetModel *dataSetModel() const { return model_; }

    // Rows on display, after filtering.
    int displayedRowCount() const;
    // The query row shown at a display position, or -1.
    int sourceRowAt(int displayRow) const;
    // Focuses the display row (as a click would), making its query row current.
    void focusDisplayRow(int displayRow);
    // Presses the button of a button column in a display row, as a click would.
    void pressButton(int displayRow, int column);

Q_SIGNALS:
    // A row's button was pressed; the row is already the focused and current one.
    void buttonClicked(int column);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusSourceRow(int row);
    void keepCurrentRowVisible();

    QTableView *view_;
    FilterHeader *header_;
    GridFilterProxy *proxy_;
    DataSetModel *model_ = nullptr;
    bool syncing_ = false;
    QList<int> buttonColumns_;
};

} // namespace ui
