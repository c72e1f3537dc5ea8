/*
 * Shows a query's records as a grid with grouping, filters and a navigator. Records pass from the
 * query through DataSetModel to GridViewModel, whose display rows mix group rows with data rows,
 * and from there to the table view. The child widgets are made on first show or first access, so
 * bind may come before or after that. The focused row and the query's current row follow each
 * other, with syncing_ stopping one change from echoing back as another. After a rebuild of the
 * display rows, afterRebuild restores spans, focus and captions.
 */
#include "ui/DataGrid.h"

#include "db/PgQuery.h"
#include "ui/ButtonColumnDelegate.h"
#include "ui/DataSetModel.h"
#include "ui/FilterHeader.h"
#include "ui/GridAccessibility.h"
#include "ui/GridCellDelegate.h"
#include "ui/GridNavigator.h"
#include "ui/GridViewModel.h"
#include "ui/GroupByBox.h"
#include "ui/IndicatorHeader.h"
#include "ui/LayoutFonts.h"
#include "ui/MainWindowControls.h"
#include "ui/Notices.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

namespace {

QFont styleFont(const StyleFont &font)
{
    QFont result(installedFamily(font.family), font.pointSize);
    result.setBold(font.bold);
    return result;
}

} // namespace

DataGrid::DataGrid(QWidget *parent)
    : QWidget(parent)
{
}

// Lets const accessors trigger the delayed build. A non-null view_ marks the grid as built, and
// build sets it early, so a call to built() made during the build returns at once.
const DataGrid *DataGrid::built() const
{
    if (!view_)
        const_cast<DataGrid *>(this)->build();
    return this;
}

void DataGrid::showEvent(QShowEvent *event)
{
    built();
    QWidget::showEvent(event);
}

void DataGrid::build()
{
    groupByBox_ = new GroupByBox(this);
    view_ = new GridRowsView(this);
    filterBox_ = new QWidget(this);
    navigator_ = new GridNavigator(this);
    rows_ = new GridViewModel(this);
    header_ = new FilterHeader(view_);
    view_->setHorizontalHeader(header_);
    view_->setVerticalHeader(new IndicatorHeader(view_));
    view_->setItemDelegate(new GridCellDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSortingEnabled(true);
    view_->setShowGrid(true);
    // Tab leaves the table for the next widget instead of stepping through the cells.
    view_->setTabKeyNavigation(false);
    view_->setWordWrap(false);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    // Key presses arrive at the view but mouse events arrive at its viewport, so eventFilter has
    // to watch both.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    applyGridStyle(view_->viewport(), GridElement::Background, QPalette::Base, QPalette::Text);
    view_->viewport()->setAutoFillBackground(true);
    view_->viewport()->setBackgroundRole(QPalette::Base);

    // Column headers: the Header style gives their text its colour and font; the system's
    // look gives their background.
    if (const GridStyle *style = gridStyle(GridElement::Header)) {
        QPalette colours = header_->palette();
        if (style->text)
            colours.setColor(QPalette::ButtonText, *style->text);
        header_->setPalette(colours);
        if (style->font)
            header_->setFont(styleFont(*style->font));
    }

    // The filter box states the active filter, with a button that removes it.
    filterBox_->setAutoFillBackground(true);
    applyGridStyle(filterBox_, GridElement::FilterBox, QPalette::Window, QPalette::WindowText);
    auto *filterLayout = new QHBoxLayout(filterBox_);
    filterLayout->setContentsMargins(4, 2, 4, 2);
    auto *clear = new QPushButton(QStringLiteral("✕"), filterBox_);
    clear->setAccessibleName(QStringLiteral("Remove the filter"));
    clear->setFlat(true);
    // In a dialog an auto-default button could be pressed by Enter typed in another field, which
    // here would drop the filter.
    clear->setAutoDefault(false);
    clearFilter_ = clear;
    filterText_ = new QLabel(filterBox_);
    filterText_->setTextFormat(Qt::PlainText); // the typed filter is shown as typed, never as markup
    filterLayout->addWidget(clear);
    filterLayout->addWidget(filterText_, 1);
    filterBox_->hide();
    connect(clear, &QPushButton::clicked, this, [this] {
        // Goes through the editors, so their text and the active filter stay in step. Columns
        // without an editor give null and are passed over.
        for (int column = 0; column < columns_.size(); ++column) {
            if (QLineEdit *editor = header_->filterEditor(column))
                editor->clear();
        }
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(groupByBox_);
    layout->addWidget(view_, 1);
    layout->addWidget(filterBox_);
    layout->addWidget(navigator_);
    setFocusProxy(view_);

    connect(header_, &FilterHeader::filterChanged, rows_, &GridViewModel::setColumnFilter);
    connect(rows_, &GridViewModel::rowsRebuilt, this, &DataGrid::afterRebuild);
    connect(navigator_, &GridNavigator::buttonPressed, this, [this](GridNavigator::Button which) { navigate(which); });
    connect(groupByBox_, &GroupByBox::groupRequested, this, &DataGrid::groupByColumn);
    connect(groupByBox_, &GroupByBox::ungroupRequested, rows_, &GridViewModel::ungroupColumn);
    // The columns and query were stored by a bind that came before the parts existed.
    if (query_)
        bindBuilt();
    if (isVisible()) {
        // Built while being shown: the parts made now must be shown by hand.
        groupByBox_->show();
        view_->show();
        navigator_->show();
        // Lays the new parts out now instead of at the next pass of the event loop.
        QWidget::layout()->activate();
    }
    Q_EMIT partsBuilt();
}

// Lists the filter editors in the order seen on screen, not in column order: if logical column 2
// has been moved to the front, its editor comes first. Before the build the grid stands in for its
// parts.
QList<QWidget *> DataGrid::tabStops() const
{
    if (!view_)
        return {const_cast<DataGrid *>(this)};
    QList<QWidget *> stops{view_};
    for (int visual = 0; visual < header_->count(); ++visual) {
        if (QLineEdit *editor = header_->filterEditor(header_->logicalIndex(visual)))
            stops << editor;
    }
    stops << clearFilter_;
    return stops;
}

// The query pointer is stored as it is, so the query has to outlive its use by the grid.
void DataGrid::bind(db::PgQuery *query, const QList<GridColumn> &columns)
{
    query_ = query;
    columns_ = columns;
    if (view_)
        bindBuilt();
}

void DataGrid::bindBuilt()
{
    const QList<GridColumn> &columns = columns_;
    model_ = new DataSetModel(query_, columns, this);
    view_->setModel(rows_);
    // Column -1 means no sorting, so the rows start in the query's own order.
    view_->sortByColumn(-1, Qt::AscendingOrder);
    rows_->setSourceDataSet(model_);
    // Set after the source is attached: a rebuild reported during that call finds it false, and
    // afterRebuild then does not take the query's current row away.
    rowsBound_ = true;

    QList<bool> filterable;
    for (int i = 0; i < columns.size(); ++i) {
        // A column without a field, such as one that holds just a button, has no data to filter
        // on.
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
    header_->setMinimumSectionSize(20);
    // A column with a minimum width is not made narrower than that.
    connect(header_, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        const int minimum = columns_.value(column).minimumWidth;
        // This emits sectionResized again, but with the width equal to the minimum, so the second
        // call stops. With a minimum of 60, a drag to 45 ends at 60.
        if (width < minimum)
            header_->resizeSection(column, minimum);
    });
    groupByBox_->setGroupablePredicate([this](int column) {
        return column >= 0 && column < columns_.size() && columns_[column].groupable && !columns_[column].fieldName.isEmpty();
    });

    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                view_->verticalHeader()->viewport()->update();
                // The whole row carries the focus colours, while the view by itself repaints
                // little more than the changed cells.
                if (previous.isValid() && previous.row() != current.row())
                    view_->viewport()->update();
                updateInfo();
                // A change that came from the query through focusSourceRow is not written back to
                // it.
                if (syncing_ || !current.isValid())
                    return;
                // The focused data row is the current record; with a group row focused the
                // query has none, so no row hidden in a group can be taken for the chosen one.
                QScopedValueRollback guard(syncing_, true);
                model_->query()->setCurrentRow(rows_->sourceRow(current.row()));
            });
    // Connected after the view's own signal; the afterRebuild call that follows then brings view
    // and query into agreement with both directions in place.
    connect(model_, &DataSetModel::currentRowChanged, this, &DataGrid::focusSourceRow);
    afterRebuild();
}

// Counts group rows as well as data rows, so it can differ from the number of records.
int DataGrid::displayedRowCount() const
{
    built();
    return rows_->rowCount();
}

int DataGrid::sourceRowAt(int displayRow) const
{
    built();
    return rows_->sourceRow(displayRow);
}

// A row out of range gives an invalid index and is ignored. Otherwise the change of current cell
// also makes the row the query's current record, or leaves the query without one for a group row.
void DataGrid::focusDisplayRow(int displayRow)
{
    built();
    const QModelIndex index = rows_->index(displayRow, 0);
    if (index.isValid())
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DataGrid::pressButton(int displayRow, int column)
{
    built();
    if (!buttonColumns_.contains(column) || rows_->sourceRow(displayRow) < 0)
        return;
    // The row becomes the query's current record before the signal goes out, so a slot can read
    // that record. This call puts the focus in column 0, and the next line moves it to the
    // button's own column.
    focusDisplayRow(displayRow);
    view_->setCurrentIndex(rows_->index(displayRow, column));
    Q_EMIT buttonClicked(column);
}

bool DataGrid::groupByColumn(int column)
{
    built();
    if (!groupByBox_->canGroup(column))
        return false;
    rows_->groupByColumn(column);
    return true;
}

void DataGrid::toggleGroup(int displayRow)
{
    const int current = model_ ? model_->query()->currentRow() : -1;
    rows_->setExpanded(displayRow, !rows_->isExpanded(displayRow));
    // The group row stays focused after it folds or unfolds.
    if (current >= 0 && rows_->rowOfSource(current) < 0)
        focusDisplayRow(displayRow);
}

bool DataGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = view_->currentIndex();
        // Space on a button cell presses its button; Enter presses nothing.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && current.isValid()
            && buttonColumns_.contains(current.column())) {
            pressButton(current.row(), current.column());
            return true;
        }
        // A group row folds and unfolds from the keyboard.
        if (current.isValid() && rows_->isGroupRow(current.row())) {
            if (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Right) {
                rows_->setExpanded(current.row(), true);
                // Folding can rebuild the rows and let afterRebuild move the focus to a data row.
                // The group row is focused again by its number, which holds because its own rows
                // lie below it.
                focusDisplayRow(current.row());
                return true;
            }
            if (key->key() == Qt::Key_Minus || key->key() == Qt::Key_Left) {
                rows_->setExpanded(current.row(), false);
                focusDisplayRow(current.row());
                return true;
            }
        }
    }
    if (watched == view_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QModelIndex index = view_->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        if (index.isValid() && rows_->isGroupRow(index.row())) {
            toggleGroup(index.row());
            return true;
        }
    }
    if ((watched == view_ || watched == view_->viewport()) && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        view_->viewport()->update(); // the focused row switches between Selection and Inactive
    return QWidget::eventFilter(watched, event);
}

void DataGrid::afterRebuild()
{
    // Spans are tied to row numbers, so old ones would stretch across data rows after a rebuild.
    view_->clearSpans();
    // With a single column there is nothing to span, and Qt warns about a span of one cell.
    for (int row = 0; row < rows_->rowCount() && rows_->columnCount() > 1; ++row) {
        if (rows_->isGroupRow(row))
            view_->setSpan(row, 0, 1, rows_->columnCount());
    }
    // The focus follows the current record; a filter that hides it moves it to the first
    // data row still shown, so the row a later step reads is one the user can see. With no
    // data row on display the query is left without a current row.
    const int current = model_ ? model_->query()->currentRow() : -1;
    if (current >= 0 && rows_->rowOfSource(current) >= 0) {
        focusSourceRow(current);
    } else {
        int first = -1;
        for (int row = 0; row < rows_->rowCount() && first < 0; ++row)
            first = rows_->sourceRow(row) >= 0 ? row : -1;
        if (first >= 0) {
            focusDisplayRow(first);
        } else if (rowsBound_) {
            // Without the guard the change would come back to focusSourceRow with -1, which clears
            // the view's current cell, and a focused group row would lose the focus.
            QScopedValueRollback guard(syncing_, true);
            model_->query()->setCurrentRow(-1);
        }
    }

    QStringList captions;
    for (int column : rows_->groupColumns())
        captions << columns_.value(column).caption;
    groupByBox_->showGrouping(rows_->groupColumns(), captions);

    QStringList conditions;
    // Two filters read, for example, Name contains 'al' and City contains 'bu'.
    for (auto filter = rows_->filters().cbegin(); filter != rows_->filters().cend(); ++filter)
        conditions << QStringLiteral("%1 contains '%2'").arg(columns_.value(filter.key()).caption, filter.value());
    filterText_->setText(boxText(conditions.join(QStringLiteral(" and "))));
    filterBox_->setVisible(!conditions.isEmpty());
    updateInfo();
}

void DataGrid::updateInfo()
{
    const QModelIndex current = view_->currentIndex();
    // Position 0 stands for no current cell.
    navigator_->setPosition(current.isValid() ? rows_->dataRowNumber(current.row()) : 0, rows_->dataRowCount());
}

void DataGrid::navigate(int which)
{
    // The navigator moves among the data rows on display.
    QList<int> dataRows;
    for (int row = 0; row < rows_->rowCount(); ++row) {
        if (rows_->sourceRow(row) >= 0)
            dataRows << row;
    }
    if (dataRows.isEmpty())
        return;
    const int current = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
    int position = 0;
    // Stops at the first data row at or below the focus, or at the last one. With data rows 1, 2,
    // 4 and 5 and the focus on group row 3, position becomes 2, which is row 4. Prior then goes to
    // row 2, while Next stays at row 4, because that row already lies after the focus. Without a
    // current cell, current is -1 and Next goes to the first data row.
    while (position < dataRows.size() - 1 && dataRows[position] < current)
        ++position;
    // A page is the number of rows that fit the viewport: 200 pixels at 20 a row make 10. The
    // inner bound avoids dividing by zero, and the outer one keeps a very low grid moving by one
    // row.
    const int page = std::max(1, view_->viewport()->height() / std::max(1, view_->verticalHeader()->defaultSectionSize()));
    switch (GridNavigator::Button(which)) {
    case GridNavigator::First: position = 0; break;
    case GridNavigator::PriorPage: position = std::max(0, position - page); break;
    case GridNavigator::Prior: position = std::max(0, dataRows[position] < current ? position : position - 1); break;
    case GridNavigator::Next: position = dataRows[position] > current ? position : std::min(int(dataRows.size()) - 1, position + 1); break;
    case GridNavigator::NextPage: position = std::min(int(dataRows.size()) - 1, position + page); break;
    case GridNavigator::Last: position = int(dataRows.size()) - 1; break;
    default: return;
    }
    focusDisplayRow(dataRows[position]);
}

// Moves the view to the query's current row. A record hidden by a filter or a folded group leaves
// the view's focus where it is; a negative row, meaning no current record, clears it.
void DataGrid::focusSourceRow(int row)
{
    if (syncing_)
        return;
    // The selection change below runs the currentChanged handler, which must not set the query's
    // row again.
    QScopedValueRollback guard(syncing_, true);
    const int shown = rows_->rowOfSource(row);
    if (shown >= 0)
        view_->selectionModel()->setCurrentIndex(rows_->index(shown, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else if (row < 0)
        view_->selectionModel()->clear();
    updateInfo();
}

} // namespace ui
