#pragma once

#include <QString>

namespace ui {

// One column of a grid: bound to a field of the query, or a button column bound to none.
struct GridColumn {
    GridColumn() = default;
    GridColumn(QString caption, QString fieldName, int width, int minimumWidth = 0)
        : caption(std::move(caption)), fieldName(std::move(fieldName)), width(width), minimumWidth(minimumWidth)
    {
    }

    QString caption;       // header text
    QString fieldName;     // empty for a column bound to no field
    int width = 100;
    int minimumWidth = 0;
    bool filterable = true;
    bool groupable = true;
    QString buttonCaption; // non-empty: every row shows a button with this caption
};

} // namespace ui
