#pragma once

#include <QColor>
#include <QString>
#include <map>
#include <optional>

namespace ui {

// The elements of a grid view that a style sheet can give a style.
enum class GridElement {
    Background,
    Content,
    ContentEven,
    ContentOdd,
    FilterBox,
    Footer,
    Group,
    GroupByBox,
    Header,
    Inactive,
    IncSearch,
    Indicator,
    Preview,
    Selection,
};

struct StyleFont {
    QString family;
    int pointSize = 8;
    bool bold = false;
};

// A style assigns only some values; the rest come from the element's defaults.
struct GridStyle {
    std::optional<QColor> background;
    std::optional<QColor> text;
    std::optional<StyleFont> font;
};

struct GridStyleSheet {
    QString caption;
    std::map<GridElement, QString> styles; // element -> style name
    QString fallsBackOn;                   // another sheet's name, or empty
};

struct StyleRepository {
    std::map<QString, GridStyle> styles;
    std::map<QString, GridStyleSheet> sheets;
};

// cxStyleRepositoryZAV with its styles and the two chained sheets.
const StyleRepository &zavStyleRepository();

inline const QString MainStyleSheet = QStringLiteral("GridTableViewStyleSheetDevExpress");

// The style name of an element: the view's own styles first, then its sheet, then the
// sheets it falls back on in turn. Empty when nothing in the chain assigns one. A chain
// that comes back to a sheet already seen ends there.
QString resolveStyleName(const StyleRepository &repository, const std::map<GridElement, QString> &viewStyles,
                         const QString &sheet, GridElement element);

// The style itself, or nullptr.
const GridStyle *resolveStyle(const StyleRepository &repository, const std::map<GridElement, QString> &viewStyles,
                              const QString &sheet, GridElement element);

// Which element styles a data row at a display position counted from 0 (after sorting,
// filtering and grouping, group rows taking positions): ContentEven for 0, 2, 4, ...,
// ContentOdd for 1, 3, 5, ... when the resolved styles have either; Content otherwise.
GridElement dataRowElement(int displayPosition, bool hasEvenOrOddStyle);

} // namespace ui
