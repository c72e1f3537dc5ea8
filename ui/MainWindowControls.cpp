/*
 * Builds the main window's widgets at fixed positions and keeps plain pointers to them, while Qt's
 * parents own them. The helpers give each widget its object name, place and parent. Widgets that
 * must follow the window's size are also registered with the anchor set, together with their
 * layout rectangle. createControls has to run before applyTabOrder, which uses the controls it
 * made; the order is set once at the end and again when a grid reports its parts built.
 */
#include "ui/LayoutFonts.h"
#include "ui/MainWindowControls.h"

#include "ui/AppIcon.h"
#include "ui/DataGrid.h"
#include "ui/MaskedEdit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>

namespace ui {


namespace {

QFont boldTahoma(int points)
{
    QFont font(installedFamily(QStringLiteral("Tahoma")), points);
    font.setBold(true);
    return font;
}

QLabel *label(QWidget *page, const char *name, const QString &text, int left, int top)
{
    auto *l = new QLabel(text, page);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->adjustSize(); // labels size themselves to their text
    return l;
}

QLineEdit *edit(QWidget *page, const char *name, const QRect &geometry, bool masked)
{
    // Without a base style the masked box follows the application's style, so it matches the plain
    // boxes beside it.
    QLineEdit *e = masked ? newMaskedEdit(page) : new QLineEdit(page);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(geometry);
    return e;
}

QPushButton *button(QWidget *page, const char *name, const QString &text, const QRect &geometry)
{
    auto *b = new QPushButton(text, page);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false); // no default button: Enter presses nothing
    b->setDefault(false);
    return b;
}

QWidget *page(QTabWidget *control, const char *name, const QString &caption)
{
    // Made without a parent: addTab puts the sheet inside the tab control, which then owns it.
    auto *sheet = new QWidget;
    sheet->setObjectName(QLatin1String(name));
    sheet->setAccessibleName(caption);
    control->addTab(sheet, caption);
    return sheet;
}

} // namespace

void MainWindowControls::createControls(QWidget *window, const QStringList &serverPresets)
{
    // Set before any child exists, so that text is measured in the font it will be drawn in.
    window->setFont(windowFont());
    window->setWindowIcon(applicationIcon());
    window->resize(ClientWidth, ClientHeight);

    PageControl1 = new QTabWidget(window);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // A page that sets no font of its own inherits this one, so Log2's labels and boxes are bold
    // 10 point, while Log1 replaces it below.
    PageControl1->setFont(boldTahoma(10));
    PageControl1->setUsesScrollButtons(false);
    // Tied to all four sides, the page control grows and shrinks with the window; the rectangle is
    // its place at the layout size.
    anchors.add(PageControl1, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom, QRect(0, 0, 683, 396));
    TabSheet1 = page(PageControl1, "TabSheet1", QStringLiteral("Log1"));
    TabSheet2 = page(PageControl1, "TabSheet2", QStringLiteral("FirmeDisponibile"));
    TabSheet3 = page(PageControl1, "TabSheet3", QStringLiteral("Log2"));
    TabSheet4 = page(PageControl1, "TabSheet4", QStringLiteral("Aplicatii"));

    // Log1 has a font of its own: Tahoma 8 bold in the system's selection colour.
    TabSheet1->setFont(boldTahoma(8));
    // This is a copy, so the changes reach the page only through setPalette. Labels draw with
    // WindowText and text boxes with Text, hence both roles.
    QPalette highlight = TabSheet1->palette();
    highlight.setColor(QPalette::WindowText, highlight.color(QPalette::Highlight));
    highlight.setColor(QPalette::Text, highlight.color(QPalette::Highlight));
    TabSheet1->setPalette(highlight);

    // The page's font is already set here, so adjustSize measures the labels in bold 8 point; a
    // font set afterwards would leave them at the wrong width.
    Label1 = label(TabSheet1, "Label1", QStringLiteral("Server"), 64, 24);
    Label6 = label(TabSheet1, "Label6", QStringLiteral("Port"), 64, 51);
    Label2 = label(TabSheet1, "Label2", QStringLiteral("User"), 64, 88);
    Label3 = label(TabSheet1, "Label3", QStringLiteral("Password"), 64, 112);
    cxComboBox1 = new QComboBox(TabSheet1);
    cxComboBox1->setObjectName(QStringLiteral("cxComboBox1"));
    cxComboBox1->setEditable(true);
    cxComboBox1->setAccessibleName(QStringLiteral("Server")); // an editable box would be named by its text
    // A server typed by hand is not added to the list when Enter is pressed, so the presets stay
    // as given.
    cxComboBox1->setInsertPolicy(QComboBox::NoInsert);
    cxComboBox1->addItems(serverPresets);
    cxComboBox1->setCurrentIndex(serverPresets.isEmpty() ? -1 : 0);
    cxComboBox1->setGeometry(168, 21, 353, cxComboBox1->sizeHint().height());
    // The pattern below also matches an empty box and sets no upper limit, so whoever reads the
    // port has to deal with both.
    EditServerPort = edit(TabSheet1, "EditServerPort", QRect(168, 48, 81, 21), false);
    // Digits only, typed or pasted.
    EditServerPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditServerPort));
    Edit1 = edit(TabSheet1, "Edit1", QRect(168, 85, 353, 21), false);
    Edit2 = edit(TabSheet1, "Edit2", QRect(168, 112, 353, 21), true);
    cxButtonOK_Server = button(TabSheet1, "cxButtonOK_Server", QStringLiteral("OK"), QRect(54, 162, 75, 25));
    // The captions hold no mnemonic, so a buddy adds no shortcut here; it ties the caption to its
    // box for screen readers.
    Label1->setBuddy(cxComboBox1);
    Label6->setBuddy(EditServerPort);
    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);

    // FirmeDisponibile
    cxGrid1 = new DataGrid(TabSheet2);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setAccessibleName(QStringLiteral("Firme"));
    anchors.add(cxGrid1, AnchorLeft | AnchorTop | AnchorBottom, QRect(0, 3, 672, 342));
    cxButtonOK_Firme = button(TabSheet2, "cxButtonOK_Firme", QStringLiteral("OK"), QRect(0, 347, 89, 25));

    // Log2
    Label5 = label(TabSheet3, "Label5", QStringLiteral("User"), 72, 80);
    Label4 = label(TabSheet3, "Label4", QStringLiteral("Password"), 72, 120);
    Edit4 = edit(TabSheet3, "Edit4", QRect(176, 72, 353, 24), false);
    Edit3 = edit(TabSheet3, "Edit3", QRect(176, 117, 353, 24), true);
    cxButtonOK_User = button(TabSheet3, "cxButtonOK_User", QStringLiteral("OK"), QRect(72, 166, 89, 25));
    Label5->setBuddy(Edit4);
    Label4->setBuddy(Edit3);

    // Aplicatii
    cxGrid2 = new DataGrid(TabSheet4);
    cxGrid2->setObjectName(QStringLiteral("cxGrid2"));
    cxGrid2->setAccessibleName(QStringLiteral("Aplicatii"));
    cxGrid2->setGeometry(0, 0, 457, 365);
    cxButton1 = button(TabSheet4, "cxButton1", QStringLiteral("Schimbare Parola"), QRect(500, 16, 147, 25));
    anchors.add(cxButton1, AnchorTop | AnchorRight, QRect(500, 16, 147, 25));

    // Both grids must exist by now, as their tab stops are read. The connections below capture
    // this struct, so it has to stay at its address for as long as the grids can emit.
    applyTabOrder();
    for (DataGrid *grid : {cxGrid1, cxGrid2})
        QObject::connect(grid, &DataGrid::partsBuilt, grid, [this] { applyTabOrder(); });
}

void MainWindowControls::applyTabOrder()
{
    // On Log1 the user, password and OK button come before the server and port, although those two
    // stand higher on the page.
    QList<QWidget *> order{PageControl1, Edit1, Edit2, cxButtonOK_Server, cxComboBox1, EditServerPort};
    order << cxGrid1->tabStops() << cxButtonOK_Firme << Edit4 << Edit3 << cxButtonOK_User;
    order << cxGrid2->tabStops() << cxButton1;
    // Each call links one pair and the next starts where it ended: A, B, C takes A to B, then B to
    // C. Going through the list from the front keeps the earlier links.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace ui
