#pragma once

#include "db/PgQuery.h"

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TfrmKEZ;

// The password-change window: checks the old password against the stored digest and the
// confirmation against the new password, then writes the new digest. Not modal; closing
// it only hides it, and its boxes keep what was typed.
class TfrmParola : public QWidget {
    Q_OBJECT
public:
    explicit TfrmParola(TfrmKEZ &owner);
    ~TfrmParola() override;

    // The operator row, on the main window's company connection.
    std::unique_ptr<db::PgQuery> dsEmitent;

    QLabel *cxLabel1;
    QLabel *cxLabel2;
    QLabel *cxLabel3;
    QLineEdit *cxTextEdit1;
    QLineEdit *cxTextEdit2;
    QLineEdit *cxTextEdit3;
    QPushButton *cxButton1;
    QPushButton *cxButton2;

    // "Schimbare Parola" on the main window: reload the operator's row, show, bring to front.
    void prepareAndShow();
    // "Accepta".
    void cxButton1Click();
    // "Anuleaza".
    void cxButton2Click();

private:
    TfrmKEZ &owner_;
};
