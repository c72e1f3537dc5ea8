#pragma once

#include "db/PgQuery.h"
#include "ui/PasswordWindowControls.h"

#include <QWidget>
#include <memory>

namespace db {
class PgConnection;
}

// The password-change window: checks the old password against the stored digest and the
// confirmation against the new password, then writes the new digest. Not modal; closing
// it only hides it, and its boxes keep what was typed.
class TfrmParola : public QWidget, public ui::PasswordWindowControls {
    Q_OBJECT
public:
    // Owned by the main window; its query runs on the main window's company connection.
    TfrmParola(QWidget *owner, db::PgConnection &companyConnection);
    ~TfrmParola() override;

    // The operator row, on the main window's company connection.
    std::unique_ptr<db::PgQuery> dsEmitent;

    // The controls are made when the window is first prepared or shown; hidden until then,
    // it costs nothing at start-up.
    void ensureControls();

    // "Schimbare Parola" on the main window: reload the row of that operator, show, bring
    // to front.
    void prepareAndShow(const QString &operatorName);
    // "Accepta".
    void cxButton1Click();
    // "Anuleaza".
    void cxButton2Click();

protected:
    void showEvent(QShowEvent *event) override;
};
