#pragma once

#include "config/Settings.h"
#include "db/PgConnection.h"
#include "db/PgQuery.h"
#include "db/PgStoredProc.h"
#include "rates/XmlDocument.h"

#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace ui {
class ZavGrid;
}

class TfrmParola;

// The main window: four Pages that open one after another as the sign-on proceeds. It
// owns both connections, every query and stored-function call, and the Sign-on state.
class TfrmKEZ : public QWidget {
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

    // Controls.
    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QWidget *TabSheet3;
    QWidget *TabSheet4;
    QLabel *Label1;
    QLabel *Label6;
    QLabel *Label2;
    QLabel *Label3;
    QComboBox *cxComboBox1;
    QLineEdit *EditServerPort;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QPushButton *cxButtonOK_Server;
    ui::ZavGrid *cxGrid1;
    QPushButton *cxButtonOK_Firme;
    QLabel *Label5;
    QLabel *Label4;
    QLineEdit *Edit4;
    QLineEdit *Edit3;
    QPushButton *cxButtonOK_User;
    ui::ZavGrid *cxGrid2;
    QPushButton *cxButton1;

    // The password-change window, created at start-up right after this one.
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
    bool isRevealed(QWidget *page) const;

    const config::DeploymentSettings &settings() const { return settings_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void importReferenceRates();

    config::DeploymentSettings settings_;
};
