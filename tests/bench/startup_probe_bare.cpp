// A bare Qt Widgets window for comparison: a main window holding a tab widget and a table.
#include "FirstPaint.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QTableView>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    auto *tabs = new QTabWidget;
    tabs->addTab(new QTableView, QStringLiteral("Tabel"));
    window.setCentralWidget(tabs);
    window.resize(681, 398);
    FirstPaint probe(&window);
    window.show();
    return application.exec();
}
