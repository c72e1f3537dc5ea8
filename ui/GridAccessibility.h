#pragma once

#include <QTableView>

namespace ui {

// The rows of a grid. A table view of its own type so that assistive technology gets the
// grid's own description of it (see GridAccessibility.cpp): a cell of a button column is
// announced as the push button it shows, in its row, with a press action.
class GridRowsView : public QTableView {
    Q_OBJECT
public:
    explicit GridRowsView(QWidget *parent = nullptr);
};

} // namespace ui
