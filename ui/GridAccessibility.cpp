/*
 * Supplies the accessibility tree for a grid's rows. The first GridRowsView installs a factory,
 * which builds a RowsAccessible for views of that class. The table creates a PlaceAccessible when
 * a child is first asked for, registers it with Qt and keeps only its id, keyed by child index. A
 * place stores just the view, a row and a column, and reads everything else live from view and
 * model. A table model change or the table's destruction discards the places. Presses and row
 * selection are passed to the DataGrid that is the view's direct parent.
 */
#include "ui/GridAccessibility.h"

#include "ui/ButtonColumnDelegate.h"
#include "ui/DataGrid.h"
#include "ui/GridViewModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <mutex>

// Qt's own description of a table view announces every cell as a cell. A grid's button
// column shows a push button in each data row, and a screen reader must say so: this is
// the grid's own description, the same table (a header row, an indicator column, the
// cells, numbered as the view numbers them in its focus events) where a button cell is a
// push button named by its caption, in its row, whose press action does what a click does.

namespace ui {

namespace {

// One place of the table: the corner, a column header (row -1), a row's indicator
// (column -1), or a cell.
class PlaceAccessible : public QAccessibleInterface,
                        public QAccessibleTableCellInterface,
                        public QAccessibleActionInterface {
public:
    PlaceAccessible(QTableView *view, int row, int column) : view_(view), row_(row), column_(column) {}

    bool isValid() const override
    {
        // A place can outlast its row or column until the next model change, so both are checked
        // on each use. Only upper bounds are tested, since -1 is legitimate for headers and the
        // corner.
        return view_ && view_->model() && row_ < view_->model()->rowCount() && column_ < view_->model()->columnCount();
    }
    // No QObject stands behind a place; assistive technology reaches it through its table and its
    // registered id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !isValid())
            return {};
        QAbstractItemModel *model = view_->model();
        if (row_ < 0 && column_ < 0)
            return {};
        if (row_ < 0)
            return model->headerData(column_, Qt::Horizontal).toString();
        if (column_ < 0)
            return model->headerData(row_, Qt::Vertical).toString();
        const QVariant spoken = cell().data(Qt::AccessibleTextRole);
        // A model that has no answer for the accessible text role still gets its display text
        // spoken.
        return spoken.isValid() ? spoken.toString() : cell().data().toString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        if (row_ < 0 && column_ < 0)
            return {};
        if (row_ < 0) {
            const QHeaderView *header = view_->horizontalHeader();
            // Section positions are relative to the header, so the header does the mapping to the
            // screen, not the view.
            return QRect(header->mapToGlobal(QPoint(header->sectionViewportPosition(column_), 0)),
                         QSize(header->sectionSize(column_), header->height()));
        }
        if (column_ < 0) {
            const QHeaderView *header = view_->verticalHeader();
            return QRect(header->mapToGlobal(QPoint(0, header->sectionViewportPosition(row_))),
                         QSize(header->width(), header->sectionSize(row_)));
        }
        const QRect area = view_->visualRect(cell());
        // visualRect answers in viewport coordinates. Mapping through the view itself would shift
        // the cell by the size of the headers.
        return QRect(view_->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::Role role() const override
    {
        if (row_ < 0 && column_ < 0)
            return QAccessible::Pane;
        if (row_ < 0)
            return QAccessible::ColumnHeader;
        if (column_ < 0)
            return QAccessible::RowHeader;
        // An invalid place is not a button, so it falls back to the plain cell role.
        return isButton() ? QAccessible::Button : QAccessible::Cell;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Headers and indicators carry no flags: they can be neither focused nor selected through
        // this interface.
        if (row_ < 0 || column_ < 0)
            return state;
        state.focusable = true;
        state.selectable = true;
        state.selected = isSelected();
        state.focused = view_->hasFocus() && view_->currentIndex() == cell();
        // A cell scrolled out of view has a rectangle outside the viewport, or an empty one;
        // either way it does not intersect and counts as offscreen.
        if (!view_->viewport()->rect().intersects(view_->visualRect(cell())))
            state.offscreen = true;
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The casts matter: each interface is a separate base class at its own address, and the
        // caller takes the void pointer as exactly the type it asked for. Headers and the corner
        // refuse the cell interface although the class implements it.
        if (type == QAccessible::TableCellInterface && row_ >= 0 && column_ >= 0)
            return static_cast<QAccessibleTableCellInterface *>(this);
        // Offered for buttons only, so a screen reader announces no press on ordinary cells or
        // group rows.
        if (type == QAccessible::ActionInterface && isButton())
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // The cell within its table.
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    bool isSelected() const override
    {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(cell());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        QAccessibleInterface *table = parent();
        // The header row comes first among the table's children, with the corner at 0, so the
        // header of column 2 is child 3.
        QAccessibleInterface *header = table ? table->child(column_ + 1) : nullptr;
        return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override
    {
        QAccessibleInterface *table = parent();
        const int columns = view_ && view_->model() ? view_->model()->columnCount() : 0;
        // Each line of children holds the indicator and then the cells. With 5 columns a line has
        // 6 children, so the indicator of row 2 is child 3 * 6 = 18.
        QAccessibleInterface *header = table ? table->child((row_ + 1) * (columns + 1)) : nullptr;
        return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
    }
    QAccessibleInterface *table() const override { return parent(); }

    // The button's one action: a press, as a click or the space bar gives it.
    QStringList actionNames() const override { return isButton() ? QStringList{pressAction()} : QStringList{}; }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        return action == pressAction() && isButton() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }
    void doAction(const QString &action) override
    {
        // Tested again at the moment of the press, because the row may have gone or become a group
        // row since the action was offered. The test also covers a view that no longer exists, so
        // view_ can be used below.
        if (action != pressAction() || !isButton())
            return;
        if (auto *grid = qobject_cast<DataGrid *>(view_->parentWidget()))
            grid->pressButton(row_, column_);
    }

private:
    // Callers must have checked isValid first, as neither the view nor its model is tested here.
    QModelIndex cell() const { return view_->model()->index(row_, column_); }

    // A data row's cell in a column whose delegate draws a button.
    bool isButton() const
    {
        // isValid has to come first, since the later conditions use the view. Group rows are
        // excluded because they span the same columns, including those with a button delegate.
        return isValid() && row_ >= 0 && column_ >= 0
               && qobject_cast<ButtonColumnDelegate *>(view_->itemDelegateForColumn(column_))
               && !cell().data(GridViewModel::GroupRowRole).toBool();
    }

    // Becomes null when the view is destroyed, which makes a place still held by assistive
    // technology invalid instead of dangling.
    QPointer<QTableView> view_;
    int row_;
    int column_;
};

class RowsAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit RowsAccessible(QTableView *view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~RowsAccessible() override { forgetPlaces(); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        QString own = QAccessibleWidget::text(kind);
        if (own.isEmpty() && kind == QAccessible::Name && view()->parentWidget())
            own = view()->parentWidget()->accessibleName(); // the grid's name
        return own;
    }

    // The header row and the indicator column are counted too: 10 rows of 5 columns give 11 * 6 =
    // 66 children.
    int childCount() const override { return (rowCount() + 1) * (columnCount() + 1); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The same index yields the same object until the places are forgotten, so a place keeps
        // its identity between queries.
        if (const auto known = places_.constFind(index); known != places_.cend())
            return QAccessible::accessibleInterface(*known);
        // The reverse of the sum in cellAt. With 5 columns, cell (1, 2) is child 2 * 6 + 2 + 1 =
        // 15, and 15 / 6 - 1 gives row 1, 15 % 6 - 1 gives column 2.
        const int row = index / (columnCount() + 1) - 1;
        const int column = index % (columnCount() + 1) - 1;
        auto *place = new PlaceAccessible(view(), row, column);
        // Registration hands the object to Qt's accessibility cache, so it must be deleted through
        // its id and not directly.
        places_.insert(index, QAccessible::registerAccessibleInterface(place));
        return place;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only places already created by child can be found; the search runs through them one by
        // one.
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child));
        for (auto place = places_.cbegin(); place != places_.cend(); ++place) {
            if (place.value() == id)
                return place.key();
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }

    // The table: rows and columns as the view shows them.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        return child((row + 1) * (columnCount() + 1) + column + 1);
    }
    int columnCount() const override { return view()->model() ? view()->model()->columnCount() : 0; }
    int rowCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }
    QString columnDescription(int column) const override
    {
        return view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int row) const override
    {
        return view()->model() ? view()->model()->headerData(row, Qt::Vertical).toString() : QString();
    }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        if (view()->selectionModel()) {
            // A selected row appears here as all its selected cells, while selectedRows lists it
            // once.
            for (const QModelIndex &index : view()->selectionModel()->selectedIndexes())
                cells << cellAt(index.row(), index.column());
        }
        return cells;
    }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (view()->selectionModel()) {
            // Qt lists a row here only when all its columns are selected.
            for (const QModelIndex &index : view()->selectionModel()->selectedRows())
                rows << index.row();
        }
        return rows;
    }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    bool isRowSelected(int row) const override
    {
        return view()->selectionModel() && view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    // Columns are not selectable on their own: nothing is reported for them, and requests to
    // change their selection are refused.
    QList<int> selectedColumns() const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    bool isColumnSelected(int) const override { return false; }
    // Selecting a row focuses it, as a click does; one row is selected at a time.
    bool selectRow(int row) override
    {
        auto *grid = qobject_cast<DataGrid *>(view()->parentWidget());
        if (!grid || row < 0 || row >= rowCount())
            return false;
        grid->focusDisplayRow(row);
        return true;
    }
    bool selectColumn(int) override { return false; }
    // Refused, because a row loses its selection by another one being selected.
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // The rows were rebuilt (a new list, a filter, a sort, a group): every place is new.
    void modelChange(QAccessibleTableModelChangeEvent *) override { forgetPlaces(); }

private:
    // The cast holds because the constructor accepts nothing but a QTableView.
    QTableView *view() const { return static_cast<QTableView *>(widget()); }

    void forgetPlaces() const
    {
        // The ids are copied and the table emptied before anything is deleted, so no lookup during
        // deletion can meet an id whose object is gone.
        const auto ids = places_.values();
        places_.clear();
        for (const QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    // Mutable because const queries fill it on demand. The keys depend on the column count, so
    // they lose their meaning when columns are added or removed.
    mutable QHash<int, QAccessible::Id> places_;
};

QAccessibleInterface *describeGridRows(const QString &className, QObject *object)
{
    // Qt offers a factory the object's class name and then those of its base classes. Returning
    // nullptr for other names leaves ordinary table views with Qt's own description.
    if (className == QLatin1String(GridRowsView::staticMetaObject.className()) && object && object->isWidgetType())
        return new RowsAccessible(static_cast<QTableView *>(object));
    return nullptr;
}

} // namespace

GridRowsView::GridRowsView(QWidget *parent)
    : QTableView(parent)
{
    static std::once_flag installed;
    // The factory is global to the application, so one installation serves all grids, however many
    // are built.
    std::call_once(installed, [] { QAccessible::installFactory(describeGridRows); });
}

} // namespace ui
