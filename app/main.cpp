#include "app/Startup.h"
#include "app/TfrmKEZ.h"
#include "ui/Notices.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const std::unique_ptr<app::Windows> windows = app::createWindows(ui::showStartupErrorBox);
    if (!windows)
        return 1;
    windows->frmKEZ->QWidget::show();
    return application.exec();
}
