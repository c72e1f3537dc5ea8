#pragma once

#include "config/Settings.h"
#include "rates/XmlDocument.h"
#include "signon/SignOnSession.h"
#include "ui/MainWindowControls.h"

#include <QWidget>

class TfrmParola;

// The main window: four Pages that open one after another as the sign-on proceeds. It
// owns the sign-on (both connections, every query and stored-function call, the values the
// steps hand on), the rate document, and the password-change window.
//
// The controls keep the form designer's names (the sign-on driver and the tests find them
// by these names too). What each one is:
//
//   PageControl1                 the tab widget holding the four Pages
//   TabSheet1 .. TabSheet4       the Pages "Log1", "FirmeDisponibile", "Log2", "Aplicatii"
//   cxComboBox1                  Log1: the server box (the presets, or a typed name)
//   EditServerPort               Log1: the port box, digits only
//   Edit1, Edit2                 Log1: the user box and the password box
//   Label1, Label6, Label2, Label3   Log1: "Server", "Port", "User", "Password"
//   cxButtonOK_Server            Log1: OK, the server step
//   cxGrid1                      FirmeDisponibile: the company list
//   cxGrid1DBTableView1firma     its column "Firma"
//   cxButtonOK_Firme             FirmeDisponibile: OK, on to Log2
//   Edit4, Edit3                 Log2: the operator box and the operator's password box
//   Label5, Label4               Log2: "User", "Password"
//   cxButtonOK_User              Log2: OK, the operator step
//   cxGrid2                      Aplicatii: the operator's modules
//   cxGrid2DBTableView1aplicatie its column "Aplicatie", the module's caption
//   cxGrid2DBTableView1Column1   its button column, a "Lanseaza" in each row
//   cxButton1                    Aplicatii: "Schimbare Parola", opens the password window
class TfrmKEZ : public QWidget, public ui::MainWindowControls {
    Q_OBJECT
public:
    explicit TfrmKEZ(const config::DeploymentSettings &settings, QWidget *parent = nullptr);
    ~TfrmKEZ() override;

    // The rate document, held for the whole run once loaded.
    const rates::XmlDocument &rateDocument() const { return XMLDocCursBnr; }

    // The password-change window, created at start-up right after this one; owned here.
    TfrmParola *passwordWindow() const { return frmParola; }
    // Creates it, unless it is there already.
    TfrmParola *createPasswordWindow();

    // Handlers.
    void FormShow();
    void cxButtonOK_ServerClick();
    void cxButtonOK_FirmeClick();
    void cxButtonOK_UserClick();
    void cxButton1Click();
    void cxGrid2DBTableView1Column1PropertiesButtonClick();

    // Page operations.
    void revealPage(QWidget *page);
    void showPage(QWidget *page);
    // Paints the window as it stands now, before the handler goes on.
    void paintNow();

    // The sign-on's connections, statements and handed-on values, to look at; only the
    // handlers act on them.
    const signon::SignOnSession &session() const { return session_; }
    const config::DeploymentSettings &settings() const { return settings_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void bindControls();
    void importReferenceRates();

    rates::XmlDocument XMLDocCursBnr;
    TfrmParola *frmParola = nullptr;
    config::DeploymentSettings settings_;
    signon::SignOnSession session_;
    bool shownOnce_ = false;
};
