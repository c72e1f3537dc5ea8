/*
 * Holds a fixed table of named styles and two style sheets, and works out which style an element
 * takes. Sheets refer to styles by name and to each other through fallsBackOn, so a lookup first
 * finds a name and then the style under it. The table is built once, on first use, and is
 * read-only afterwards. Choosing between the even and odd elements is separate from the lookup and
 * depends just on a row's position.
 */
#include "ui/GridStyles.h"

#include <set>

namespace ui {

namespace {

QColor rgb(const char *hex) { return QColor(QLatin1String(hex)); }

const QColor clBlack(0, 0, 0);
const QColor clNavy(0, 0, 128);
const QColor clWhite(255, 255, 255);

StyleFont msSansSerif(bool bold)
{
    return StyleFont{QStringLiteral("MS Sans Serif"), 8, bold};
}

StyleRepository build()
{
    StyleRepository r;
    // The background is required, while text and font may be left unset. Adding a name a second
    // time replaces the earlier style.
    auto add = [&](const char *name, const char *background, std::optional<QColor> text, std::optional<StyleFont> font) {
        r.styles[QLatin1String(name)] = GridStyle{rgb(background), text, font};
    };
    const std::nullopt_t none = std::nullopt;
    add("cxStyle89", "#A4C4EB", none, none);
    add("cxStyle90", "#D9EAF7", clBlack, msSansSerif(false));
    add("cxStyle91", "#D9EAF7", clBlack, none);
    add("cxStyle92", "#EDF5FC", clBlack, none);
    add("cxStyle93", "#FFFFE1", clBlack, none);
    add("cxStyle94", "#FFFFE1", clNavy, msSansSerif(true));
    add("cxStyle95", "#F1EFE2", none, none);
    add("cxStyle96", "#FED547", clBlack, none);
    add("cxStyle97", "#FFFFFF", clBlack, msSansSerif(true));
    add("cxStyle98", "#A4C4EB", none, none);
    add("cxStyle103", "#A4C4EB", none, none);
    add("cxStyle104", "#D9EAF7", clBlack, msSansSerif(false));
    add("cxStyle105", "#D9EAF7", clBlack, none);
    add("cxStyle106", "#D9EAF7", clBlack, none);
    add("cxStyle107", "#FFFFE1", clBlack, none);
    add("cxStyle108", "#FFFFE1", clNavy, msSansSerif(true));
    add("cxStyle109", "#F1EFE2", none, none);
    add("cxStyle111", "#0080C0", clWhite, msSansSerif(true));
    add("cxStyle112", "#A4C4EB", none, none);
    add("cxStyle113", "#FED547", clBlack, none);
    add("cxStyle114", "#A4C4EB", none, none);
    add("cxStyle115", "#FFFFE1", clNavy, msSansSerif(true));
    add("cxStyle116", "#316AC5", clWhite, none);

    using E = GridElement;
    // This sheet assigns nothing to IncSearch, Indicator, Preview and Selection, so those come
    // from the sheet it falls back on. Selection, for example, ends at cxStyle116, while Header
    // stops here at cxStyle97 and never reaches cxStyle111.
    r.sheets[MainStyleSheet] = GridStyleSheet{
        QStringLiteral("DevExpress"),
        {{E::Background, QStringLiteral("cxStyle89")},
         {E::Content, QStringLiteral("cxStyle90")},
         {E::ContentEven, QStringLiteral("cxStyle91")},
         {E::ContentOdd, QStringLiteral("cxStyle92")},
         {E::FilterBox, QStringLiteral("cxStyle93")},
         {E::Footer, QStringLiteral("cxStyle94")},
         {E::Group, QStringLiteral("cxStyle95")},
         {E::GroupByBox, QStringLiteral("cxStyle96")},
         {E::Header, QStringLiteral("cxStyle97")},
         {E::Inactive, QStringLiteral("cxStyle98")}},
        QStringLiteral("cxGridTableViewStyleSheetAlbastru")};
    // The key must equal the fallsBackOn text above, or the chain breaks off after the first
    // sheet. GroupByBox takes cxStyle89, which is also the main sheet's Background, so changing
    // that style affects both.
    r.sheets[QStringLiteral("cxGridTableViewStyleSheetAlbastru")] = GridStyleSheet{
        QStringLiteral("DevExpress"),
        {{E::Background, QStringLiteral("cxStyle103")},
         {E::Content, QStringLiteral("cxStyle104")},
         {E::ContentEven, QStringLiteral("cxStyle105")},
         {E::ContentOdd, QStringLiteral("cxStyle106")},
         {E::FilterBox, QStringLiteral("cxStyle107")},
         {E::Footer, QStringLiteral("cxStyle108")},
         {E::Group, QStringLiteral("cxStyle109")},
         {E::GroupByBox, QStringLiteral("cxStyle89")},
         {E::Header, QStringLiteral("cxStyle111")},
         {E::Inactive, QStringLiteral("cxStyle112")},
         {E::IncSearch, QStringLiteral("cxStyle113")},
         {E::Indicator, QStringLiteral("cxStyle114")},
         {E::Preview, QStringLiteral("cxStyle115")},
         {E::Selection, QStringLiteral("cxStyle116")}},
        QString()};
    return r;
}

} // namespace

const StyleRepository &zavStyleRepository()
{
    // Pointers handed out by resolveStyle for this repository stay valid until the program ends,
    // as the map is not changed after it is built.
    static const StyleRepository repository = build();
    return repository;
}

QString resolveStyleName(const StyleRepository &repository, const std::map<GridElement, QString> &viewStyles,
                         const QString &sheet, GridElement element)
{
    // A view's own entry settles the matter even if its name is not in the repository; the sheets
    // are not tried then.
    if (const auto own = viewStyles.find(element); own != viewStyles.end())
        return own->second;
    std::set<QString> seen;
    QString current = sheet;
    // The insert fails for a sheet visited before, so two sheets that fall back on each other end
    // the loop after one visit to each.
    while (!current.isEmpty() && seen.insert(current).second) {
        const auto found = repository.sheets.find(current);
        if (found == repository.sheets.end())
            break;
        if (const auto style = found->second.styles.find(element); style != found->second.styles.end())
            return style->second;
        current = found->second.fallsBackOn;
    }
    return {};
}

const GridStyle *resolveStyle(const StyleRepository &repository, const std::map<GridElement, QString> &viewStyles,
                              const QString &sheet, GridElement element)
{
    const QString name = resolveStyleName(repository, viewStyles, sheet, element);
    // A name without an entry in the repository gives nullptr, just as an unassigned element does.
    const auto found = repository.styles.find(name);
    return found == repository.styles.end() ? nullptr : &found->second;
}

GridElement dataRowElement(int displayPosition, bool hasEvenOrOddStyle)
{
    if (!hasEvenOrOddStyle)
        return GridElement::Content;
    return displayPosition % 2 == 0 ? GridElement::ContentEven : GridElement::ContentOdd;
}

} // namespace ui
