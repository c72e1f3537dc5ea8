#include "app/Startup.h"
#include "app/TfrmKEZ.h"
#include "platform/CrashDumps.h"
#include "ui/Notices.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before anything is typed: a crash must not write the passwords in memory to disk.
    platform::disableCrashDumps();
    QApplication application(argc, argv);
    const std::unique_ptr<app::Windows> windows = app::createWindows(ui::showStartupErrorBox);
    if (!windows)
        return 1;
    windows->frmKEZ->show();
    return application.exec();
}
