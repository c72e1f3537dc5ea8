// The program's own start-up up to its first painted main window.
#include "FirstPaint.h"
#include "app/Startup.h"
#include "app/TfrmKEZ.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const auto windows = app::createWindows([](const QString &, const QString &) {});
    if (!windows)
        return 1;
    FirstPaint probe(windows->frmKEZ.get());
    windows->frmKEZ->show();
    return application.exec();
}
