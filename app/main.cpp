#include "app/TfrmKEZ.h"
#include "credentials/TfrmParola.h"
#include "ui/Notices.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ui::setApplicationTitle(ui::applicationTitleFromExecutable(QCoreApplication::applicationFilePath()));

    TfrmKEZ *frmKEZ = nullptr;
    TfrmParola *frmParola = nullptr;
    try {
        const config::DeploymentSettings settings = config::DeploymentSettings::load();
        frmKEZ = new TfrmKEZ(settings);
        frmParola = new TfrmParola(*frmKEZ);
        frmKEZ->frmParola = frmParola;
    } catch (const std::exception &error) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                        QStringLiteral("Exception: %1").arg(ui::errorBoxText(ui::errorMessage(error))), QMessageBox::Ok);
        box.exec();
        return 1;
    }

    frmKEZ->QWidget::show();
    const int status = application.exec();
    delete frmParola;
    delete frmKEZ;
    return status;
}
