#pragma once

#include "ui/Anchors.h"
#include "ui/LayoutFonts.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace ui {

class DataGrid;

// The main window's Pages and controls, at their layout positions (pixels at 96 dots per
// inch; Qt scales them, and the fonts, to each monitor's density), with their fonts,
// colours, anchors, tab order and accessible names. The window's behaviour lives in
// TfrmKEZ.
struct MainWindowControls {
    static constexpr int ClientWidth = 681;
    static constexpr int ClientHeight = 398;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    QWidget *TabSheet4 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *cxComboBox1 = nullptr;
    QLineEdit *EditServerPort = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *cxButtonOK_Server = nullptr;
    DataGrid *cxGrid1 = nullptr;
    QPushButton *cxButtonOK_Firme = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *cxButtonOK_User = nullptr;
    DataGrid *cxGrid2 = nullptr;
    QPushButton *cxButton1 = nullptr;

    AnchorSet anchors{QSize(ClientWidth, ClientHeight)};

    // Creates the controls on the window; the server box offers the presets, showing the first.
    void createControls(QWidget *window, const QStringList &serverPresets);

    // The tab order: the page control first, then each Page's controls as laid out. A grid
    // takes its place with its own parts once they are built.
    void applyTabOrder();
};

} // namespace ui
