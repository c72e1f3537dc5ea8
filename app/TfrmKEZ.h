#pragma once

#include "config/Settings.h"
#include "db/PgConnection.h"
#include "db/PgQuery.h"
#include "db/PgStoredProc.h"
#include "rates/XmlDocument.h"
#include "ui/MainWindowControls.h"

#include <QWidget>
#include <memory>

class TfrmParola;

// The main window: four Pages that open one after another as the sign-on proceeds. It
// owns both connections, every query and stored-function call, and the Sign-on state.
class TfrmKEZ : public QWidget, public ui::MainWindowControls {
    Q_OBJECT
public:
    explicit TfrmKEZ(const config::DeploymentSettings &settings, QWidget *parent = nullptr);
    ~TfrmKEZ() override;

    // Sign-on state.
    QString vServerIP;
    int vServerPort = 0;
    QString vUser;

    // Connections and data-access components.
    db::PgConnection con_KEZ{QStringLiteral("con_KEZ")};
    db::PgConnection con_ZAV{QStringLiteral("con_ZAV")};
    std::unique_ptr<db::PgQuery> dsSchemaName;
    std::unique_ptr<db::PgQuery> dsEmitent;
    std::unique_ptr<db::PgQuery> dsEmitentMenuzav;
    std::unique_ptr<db::PgStoredProc> o_login;
    std::unique_ptr<db::PgStoredProc> o_preluare_curs_bnr;
    // The rate document, held for the whole run once loaded.
    rates::XmlDocument XMLDocCursBnr;

    // The password-change window, created at start-up right after this one; owned here.
    TfrmParola *frmParola = nullptr;

    // Handlers.
    void FormShow();
    void cxButtonOK_ServerClick();
    void cxButtonOK_FirmeClick();
    void cxButtonOK_UserClick();
    void cxButton1Click();
    void cxGrid2DBTableView1Column1PropertiesButtonClick();

    // Page operations.
    void reveal(QWidget *page);
    void show(QWidget *page);

    const config::DeploymentSettings &settings() const { return settings_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void bindControls();
    void importReferenceRates();

    config::DeploymentSettings settings_;
};
