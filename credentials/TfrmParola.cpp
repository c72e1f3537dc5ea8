/*
 * Lets the operator replace the password digest in their own row. The constructor builds the
 * layout and the query and connects the buttons; prepareAndShow() then loads the row for
 * owner_.vUser, and cxButton1Click() checks the typed password against that loaded row before
 * editing it. The row must therefore be open before a click on Accepta can get past its first
 * test.
 */
#include "credentials/TfrmParola.h"

#include "app/TfrmKEZ.h"
#include "credentials/PasswordDigest.h"
#include "db/Statements.h"
#include "ui/Notices.h"
#include "ui/WaitCursor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmParola::TfrmParola(TfrmKEZ &owner)
    : QWidget(nullptr, Qt::Window), owner_(owner)
{
    setObjectName(QStringLiteral("frmParola"));
    setWindowTitle(QStringLiteral("frmParola"));
    // With this off, Qt leaves the window out when it decides whether the last one has closed, so
    // it neither keeps the program running nor ends it.
    setAttribute(Qt::WA_QuitOnClose, false);
    dsEmitent = db::statements::makeOperatorRowQuery(&owner_.con_ZAV);

    auto label = [this](const char *name, const QString &text, int left, int top) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->move(left, top);
        return l;
    };
    auto edit = [this](const char *name, int top) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setEchoMode(QLineEdit::Password);
        e->setGeometry(86, top, 158, e->sizeHint().height());
        return e;
    };
    auto button = [this](const char *name, const QString &text, int left) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(left, 94, 75, 25);
        b->setAutoDefault(false);
        return b;
    };
    cxLabel1 = label("cxLabel1", QStringLiteral("Parola Veche"), 6, 12);
    cxLabel2 = label("cxLabel2", QStringLiteral("Parola Noua"), 6, 35);
    cxLabel3 = label("cxLabel3", QStringLiteral("Confirma Parola"), 6, 59);
    cxTextEdit1 = edit("cxTextEdit1", 11);
    cxTextEdit2 = edit("cxTextEdit2", 34);
    cxTextEdit3 = edit("cxTextEdit3", 58);
    cxButton1 = button("cxButton1", QStringLiteral("Accepta"), 86);
    cxButton2 = button("cxButton2", QStringLiteral("Anuleaza"), 169);
    cxLabel1->setBuddy(cxTextEdit1);
    cxLabel2->setBuddy(cxTextEdit2);
    cxLabel3->setBuddy(cxTextEdit3);
    setTabOrder(cxTextEdit1, cxTextEdit2);
    setTabOrder(cxTextEdit2, cxTextEdit3);
    setTabOrder(cxTextEdit3, cxButton1);
    setTabOrder(cxButton1, cxButton2);
    resize(299, 141);

    connect(cxButton1, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton1Click(); }); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton2Click(); }); });
}

TfrmParola::~TfrmParola() = default;

void TfrmParola::prepareAndShow()
{
    {
        const ui::WaitCursor wait;
        // Closing first makes Open() run the query again with the current vUser, so the window
        // does not go on with a row loaded for an earlier showing.
        dsEmitent->Close();
        dsEmitent->ParamByName(QStringLiteral("emitent")).setValue(owner_.vUser);
        dsEmitent->Open();
    }
    show();
    raise();
    activateWindow();
}

void TfrmParola::cxButton1Click()
{
    // The company connection was closed or re-pointed since this window was prepared.
    if (!dsEmitent->Active()) {
        ui::ShowMessage(QStringLiteral("Deschideti din nou fereastra de schimbare a parolei."));
        return;
    }
    // A write that failed before left its edit pending: start again from the row as loaded.
    if (dsEmitent->editing())
        dsEmitent->Cancel();

    // The comparison below is case-sensitive, so the column has to hold the digest in the
    // lowercase hex that PasswordDigest() writes; the same digest in capitals would be refused.
    const QString oldDigest = credentials::PasswordDigest(cxTextEdit1->text());
    const QString storedDigest = dsEmitent->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString();
    if (oldDigest != storedDigest) {
        ui::ShowMessage(QStringLiteral("Parola incorecta!"));
        return;
    }
    if (cxTextEdit2->text() != cxTextEdit3->text()) {
        ui::ShowMessage(QStringLiteral("Confirmare parola diferita de parola dorita!"));
        return;
    }
    {
        const ui::WaitCursor wait;
        // The field can take a value only between Edit() and Post(). An exception here skips the
        // success message and close(), so the window stays open, and the next click cancels the
        // edit left pending.
        dsEmitent->Edit();
        dsEmitent->FieldByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(cxTextEdit2->text()));
        dsEmitent->Post();
    }
    ui::ShowMessage(QStringLiteral("Parola schimbata!"));
    close();
}

void TfrmParola::cxButton2Click()
{
    // Nothing is written, and the typed text is left in the boxes.
    close();
}
