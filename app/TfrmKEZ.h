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
