#include "app/TfrmParola.h"

#include "credentials/PasswordDigest.h"
#include "db/Statements.h"
#include "signon/Log.h"
#include "ui/LayoutFonts.h"
#include "ui/MainWindowControls.h"
#include "ui/Notices.h"
#include "ui/WaitCursor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmParola::TfrmParola(QWidget *owner, db::PgConnection &companyConnection)
    : QWidget(owner, Qt::Window)
{
    // A window of its own, owned by the main window: the task bar button stays the main
    // window's, and the main window stays usable while this one is open.
    setObjectName(QStringLiteral("frmParola"));
    setWindowTitle(QStringLiteral("frmParola"));
    setAttribute(Qt::WA_QuitOnClose, false);
    dsEmitent = db::statements::makeOperatorRowQuery(&companyConnection);

    setFont(ui::windowFont());
    resize(ClientWidth, ClientHeight);
}

void TfrmParola::ensureControls()
{
    if (cxButton1)
        return;
    createControls(this);

    connect(cxButton1, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton1Click(); }); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton2Click(); }); });
}

void TfrmParola::showEvent(QShowEvent *event)
{
    if (!cxButton1) {
        // Made while being shown: the new controls must be shown by hand.
        ensureControls();
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->show();
    }
    QWidget::showEvent(event);
}

TfrmParola::~TfrmParola() = default;

void TfrmParola::prepareAndShow(const QString &operatorName)
{
    ensureControls();
    {
        const ui::WaitCursor wait;
        dsEmitent->Close();
        dsEmitent->ParamByName(QStringLiteral("emitent")).setValue(operatorName);
        qCDebug(signon::logSignOn).noquote() << QStringLiteral("password window: reading the row of operator %1")
                                                    .arg(operatorName);
        dsEmitent->Open();
    }
    show();
    raise();
    activateWindow();
}

void TfrmParola::cxButton1Click()
{
    const QString oldPassword = cxTextEdit1->text();
    const QString newPassword = cxTextEdit2->text();
    const QString confirmation = cxTextEdit3->text();

    // The company connection was closed or re-pointed since this window was prepared.
    if (!dsEmitent->isActive()) {
        ui::ShowMessage(QStringLiteral("Deschideti din nou fereastra de schimbare a parolei."));
        return;
    }
    // A write that failed before left its edit pending: start again from the row as loaded.
    if (dsEmitent->isEditing())
        dsEmitent->cancel();

    const QString oldDigest = credentials::PasswordDigest(oldPassword);
    const QString storedDigest = dsEmitent->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString();
    if (oldDigest != storedDigest) {
        qCDebug(signon::logSignOn) << "password change: the old password does not match";
        ui::ShowMessage(QStringLiteral("Parola incorecta!"));
        return;
    }
    if (newPassword != confirmation) {
        qCDebug(signon::logSignOn) << "password change: the confirmation differs from the new password";
        ui::ShowMessage(QStringLiteral("Confirmare parola diferita de parola dorita!"));
        return;
    }
    // A password holding U+0000 could be stored as a digest but never sent at sign-on (the
    // server's protocol ends a text there): the operator would be locked out.
    if (newPassword.contains(QChar(u'\0'))) {
        ui::ShowMessage(QStringLiteral("Parola dorita contine caracterul U+0000, care nu poate fi folosit intr-o parola."));
        return;
    }
    {
        const ui::WaitCursor wait;
        dsEmitent->Edit();
        dsEmitent->FieldByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(newPassword));
        dsEmitent->Post();
    }
    qCDebug(signon::logSignOn) << "password change: the new password is stored";
    ui::ShowMessage(QStringLiteral("Parola schimbata!"));
    close();
}

void TfrmParola::cxButton2Click()
{
    close();
}
