/*
 * Checks how a grid element finds its style and its row colour. A lookup starts at a named sheet,
 * goes on to the sheet it falls back on, and yields a style name or a GridStyle whose text,
 * background and font may be unset. Data-driven slots come in pairs: the _data slot fills a table
 * and QtTest runs its partner once for each row. The test that rewires sheets does so on its own
 * StyleRepository object.
 */
#include "ui/GridStyles.h"

#include <QTest>

using ui::GridElement;

// Lets the enum travel in a QVariant, which is how addColumn and QFETCH pass it from the table to
// the test.
Q_DECLARE_METATYPE(ui::GridElement)

class TestGridStyles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Name and colour are both listed because a colour alone does not tell styles apart:
    // cxStyle89, cxStyle98 and cxStyle114 share #a4c4eb.
    void resolvedThroughTheChain_data()
    {
        QTest::addColumn<GridElement>("element");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("background");
        QTest::newRow("Background") << GridElement::Background << "cxStyle89" << "#a4c4eb";
        QTest::newRow("Content") << GridElement::Content << "cxStyle90" << "#d9eaf7";
        QTest::newRow("ContentEven") << GridElement::ContentEven << "cxStyle91" << "#d9eaf7";
        QTest::newRow("ContentOdd") << GridElement::ContentOdd << "cxStyle92" << "#edf5fc";
        QTest::newRow("FilterBox") << GridElement::FilterBox << "cxStyle93" << "#ffffe1";
        QTest::newRow("Footer") << GridElement::Footer << "cxStyle94" << "#ffffe1";
        QTest::newRow("Group") << GridElement::Group << "cxStyle95" << "#f1efe2";
        QTest::newRow("GroupByBox") << GridElement::GroupByBox << "cxStyle96" << "#fed547";
        QTest::newRow("Header") << GridElement::Header << "cxStyle97" << "#ffffff";
        QTest::newRow("Inactive") << GridElement::Inactive << "cxStyle98" << "#a4c4eb";
        // Only the sheet fallen back on assigns these four.
        QTest::newRow("IncSearch") << GridElement::IncSearch << "cxStyle113" << "#fed547";
        QTest::newRow("Indicator") << GridElement::Indicator << "cxStyle114" << "#a4c4eb";
        QTest::newRow("Preview") << GridElement::Preview << "cxStyle115" << "#ffffe1";
        QTest::newRow("Selection") << GridElement::Selection << "cxStyle116" << "#316ac5";
    }
    void resolvedThroughTheChain()
    {
        QFETCH(GridElement, element);
        QFETCH(QString, style);
        QFETCH(QString, background);
        const auto &repository = ui::zavStyleRepository();
        // The empty braces stand for a view with no styles of its own, so the sheets decide.
        QCOMPARE(ui::resolveStyleName(repository, {}, ui::MainStyleSheet, element), style);
        const ui::GridStyle *resolved = ui::resolveStyle(repository, {}, ui::MainStyleSheet, element);
        // A failed QVERIFY leaves the function, so the next line never dereferences a missing
        // style or colour.
        QVERIFY(resolved && resolved->background);
        // QColor::name() gives lower-case #rrggbb, so the table must be lower case too.
        QCOMPARE(resolved->background->name(), background);
    }

    void valuesAStyleLeavesOutStayUnset()
    {
        const auto &repository = ui::zavStyleRepository();
        const ui::GridStyle *header = ui::resolveStyle(repository, {}, ui::MainStyleSheet, GridElement::Header);
        // Comparing optionals makes an unset colour fail the check; nothing is dereferenced.
        QCOMPARE(header->text, std::optional<QColor>(QColor(Qt::black)));
        QCOMPARE(header->font->family, QStringLiteral("MS Sans Serif"));
        QVERIFY(header->font->bold);
        const ui::GridStyle *selection = ui::resolveStyle(repository, {}, ui::MainStyleSheet, GridElement::Selection);
        QCOMPARE(selection->text, std::optional<QColor>(QColor(Qt::white)));
        QVERIFY(!selection->font);
        const ui::GridStyle *background = ui::resolveStyle(repository, {}, ui::MainStyleSheet, GridElement::Background);
        QVERIFY(!background->text);
    }

    void viewStylesWinAndChainsEnd()
    {
        ui::StyleRepository repository = ui::zavStyleRepository();
        // Without the view's own entry this lookup gives cxStyle97, from the main sheet.
        QCOMPARE(ui::resolveStyleName(repository, {{GridElement::Header, QStringLiteral("cxStyle111")}}, ui::MainStyleSheet,
                                      GridElement::Header),
                 QStringLiteral("cxStyle111"));
        // The second sheet alone: its own entries, nothing from the first.
        QCOMPARE(ui::resolveStyleName(repository, {}, QStringLiteral("cxGridTableViewStyleSheetAlbastru"), GridElement::Header),
                 QStringLiteral("cxStyle111"));
        // No sheet, an unknown sheet, an element nobody assigns: no style.
        QVERIFY(ui::resolveStyleName(repository, {}, QString(), GridElement::Header).isEmpty());
        QVERIFY(ui::resolveStyleName(repository, {}, QStringLiteral("nope"), GridElement::Header).isEmpty());
        // The main sheet does not assign Selection, so once this entry is gone the chain runs out.
        repository.sheets[QStringLiteral("cxGridTableViewStyleSheetAlbastru")].styles.erase(GridElement::Selection);
        QVERIFY(!ui::resolveStyle(repository, {}, ui::MainStyleSheet, GridElement::Selection));
        // A chain that comes back on itself ends.
        repository.sheets[QStringLiteral("cxGridTableViewStyleSheetAlbastru")].fallsBackOn = ui::MainStyleSheet;
        // The two sheets now fall back on each other. Selection has to be erased first: were it
        // still assigned, the lookup would stop at the second sheet and never come round the loop.
        QVERIFY(ui::resolveStyleName(repository, {}, ui::MainStyleSheet, GridElement::Selection).isEmpty());
    }

    // Positions count from 0, so the first row is even. Without stripes position 1 gives Content,
    // where it would otherwise give ContentOdd.
    void evenAndOddRows_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("striped");
        QTest::addColumn<GridElement>("element");
        QTest::newRow("first row") << 0 << true << GridElement::ContentEven;
        QTest::newRow("second row") << 1 << true << GridElement::ContentOdd;
        QTest::newRow("fifth row") << 4 << true << GridElement::ContentEven;
        QTest::newRow("large odd") << 99999 << true << GridElement::ContentOdd;
        QTest::newRow("no stripes") << 1 << false << GridElement::Content;
    }
    void evenAndOddRows()
    {
        QFETCH(int, position);
        QFETCH(bool, striped);
        QFETCH(GridElement, element);
        QCOMPARE(ui::dataRowElement(position, striped), element);
    }
};

// No widget is made here, so the tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestGridStyles)
#include "test_grid_styles.moc"
