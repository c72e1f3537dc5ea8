#pragma once

#include "ui/GridColumn.h"

#include <QList>
#include <QWidget>

class QLabel;
class QTableView;

namespace db {
class PgQuery;
}

namespace ui {

class DataSetModel;
class FilterHeader;
class GridNavigator;
class GridViewModel;
class GroupByBox;

// A list on screen, bound to a query whose rows it only reads. Above the column headers a
// box to drop a header into, to group by that column; under them one filter cell per
// column; down the left a narrow column marking the focused row; under the rows, the
// active filter in words and the record navigator. A header click sorts; columns can be
// moved and resized. The focused row and the query's current row follow each other.
class DataGrid : public QWidget {
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);

    // Binds the grid to a query. The grid's parts are built when it is first shown (or
    // first asked for), so that a grid on a Page not yet revealed costs nothing at start-up.
    void bind(db::PgQuery *query, const QList<GridColumn> &columns);

    QTableView *view() const { return built()->view_; }
    FilterHeader *filterHeader() const { return built()->header_; }
    GridViewModel *rows() const { return built()->rows_; }
    GridNavigator *navigator() const { return built()->navigator_; }
    GroupByBox *groupByBox() const { return built()->groupByBox_; }
    QWidget *filterBox() const { return built()->filterBox_; }

    // Rows on display (group rows included), after filtering and grouping.
    int displayedRowCount() const;
    // The query row shown at a display position, or -1 (a group row, or none).
    int sourceRowAt(int displayRow) const;
    // Focuses the display row (as a click would), making its query row current.
    void focusDisplayRow(int displayRow);
    // Presses the button of a button column in a display row, as a click would.
    void pressButton(int displayRow, int column);
    // Groups the rows by a column, as a header dropped into the group-by box does;
    // refused for a column that cannot be grouped.
    bool groupByColumn(int column);

    // The grid's own places for the keyboard focus, in tab order: the rows, the filter
    // cells from left to right, the button that clears the filter. Only the grid itself
    // until its parts are built.
    QList<QWidget *> tabStops() const;

Q_SIGNALS:
    // The grid's parts were just built: the window puts them into its tab order.
    void partsBuilt();
    // A row's button was pressed; the row is already the focused and current one.
    void buttonClicked(int column);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    const DataGrid *built() const;
    void build();
    void bindBuilt();

    void focusSourceRow(int row);
    void afterRebuild();
    void updateInfo();
    void navigate(int which);
    void toggleGroup(int displayRow);

    GroupByBox *groupByBox_ = nullptr;
    QTableView *view_ = nullptr;
    FilterHeader *header_ = nullptr;
    QWidget *filterBox_ = nullptr;
    QLabel *filterText_ = nullptr;
    QWidget *clearFilter_ = nullptr;
    GridNavigator *navigator_ = nullptr;
    GridViewModel *rows_ = nullptr;
    DataSetModel *model_ = nullptr;
    db::PgQuery *query_ = nullptr;
    QList<GridColumn> columns_;
    QList<int> buttonColumns_;
    bool syncing_ = false;
    bool rowsBound_ = false; // the rows on display come from the bound query
};

} // namespace ui
