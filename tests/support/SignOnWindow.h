#pragma once

#include "app/Startup.h"
#include "app/TfrmKEZ.h"
#include "app/TfrmParola.h"
#include "tests/support/NoticeRecorder.h"
#include "tests/support/ZavDatabases.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

namespace testsupport {

// The program's two windows as start-up makes them, pointed at the private cluster, with
// the boxes recorded instead of shown.
struct SignOnWindow {
    explicit SignOnWindow(const config::DeploymentSettings &settings = defaultSettings())
        : windows(app::createWindows(settings)), frmKEZ(windows->frmKEZ.get())
    {
        ui::setApplicationTitle(ui::applicationTitleFromExecutable(QCoreApplication::applicationFilePath()));
        frmKEZ->show();
    }

    // The cluster first among the presets, and the connections hardened as deployed.
    static config::DeploymentSettings defaultSettings()
    {
        config::DeploymentSettings settings;
        settings.serverPresets = {PgCluster::instance().host(), QStringLiteral("db2.invalid"), QStringLiteral("db3.invalid")};
        const db::ConnectionSecurity hardened = ZavDatabases::hardenedSecurity();
        settings.sslMode = hardened.sslMode;
        settings.channelBinding = hardened.channelBinding;
        settings.sslRootCert = hardened.sslRootCert;
        return settings;
    }

    // The same settings with the rate feed at host (or host:port), trusted through caFile,
    // with a connect time-out of 5 s and the transfer time-out given.
    static config::DeploymentSettings withFeed(config::DeploymentSettings settings, const QString &host,
                                               const QString &caFile, int transferTimeoutSeconds = 30)
    {
        settings.feedHost = host;
        settings.feedCaFile = caFile;
        settings.feedConnectTimeoutSeconds = 5;
        settings.feedTransferTimeoutSeconds = transferTimeoutSeconds;
        return settings;
    }

    // Fills "Log1" and presses its OK.
    void serverStep(const QString &user = QStringLiteral("o"), const QString &password = ZavDatabases::serverUserPassword(),
                    const QString &port = QString::number(PgCluster::instance().port()))
    {
        frmKEZ->EditServerPort->setText(port);
        frmKEZ->Edit1->setText(user);
        frmKEZ->Edit2->setText(password);
        frmKEZ->cxButtonOK_Server->click();
    }
    // Fills "Log2" and presses its OK.
    void operatorStep(const QString &name, const QString &password)
    {
        frmKEZ->Edit4->setText(name);
        frmKEZ->Edit3->setText(password);
        frmKEZ->cxButtonOK_User->click();
    }
    // The captions of the Pages whose tabs are visible.
    QStringList visiblePages() const
    {
        QStringList pages;
        for (int i = 0; i < frmKEZ->PageControl1->count(); ++i) {
            if (frmKEZ->PageControl1->isTabVisible(i))
                pages << frmKEZ->PageControl1->tabText(i);
        }
        return pages;
    }
    QString activePage() const { return frmKEZ->PageControl1->tabText(frmKEZ->PageControl1->currentIndex()); }

    NoticeRecorder notices;
    std::unique_ptr<app::Windows> windows;
    TfrmKEZ *frmKEZ;
};

} // namespace testsupport
