#include "app/Startup.h"
#include "app/TfrmKEZ.h"
#include "platform/CrashDumps.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    // Before anything is typed: a crash must not write the passwords in memory to disk.
    platform::disableCrashDumps();
    QApplication application(argc, argv);
    const std::unique_ptr<app::Windows> windows = app::createWindows([](const QString &caption, const QString &text) {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
        box.exec();
    });
    if (!windows)
        return 1;
    windows->frmKEZ->QWidget::show();
    return application.exec();
}
