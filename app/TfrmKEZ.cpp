/*
 * Carries a sign-on through four tab pages, each step making the next tab visible only after its
 * own work has succeeded. Button clicks are routed to handlers that copy the boxes into session_,
 * let it run the database work, and then call revealPage and showPage. The session is the shared
 * state: the grids display its queries, and the launcher and the password window take their values
 * from it. The steps run in order: server, company, operator, then the module list, followed by
 * the rate import.
 */
#include "app/TfrmKEZ.h"

#include "app/IntegerText.h"
#include "app/TfrmParola.h"
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "rates/RateImport.h"
#include "ui/DataGrid.h"
#include "ui/Notices.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>

// The loader is built from the settings parameter, not settings_: XMLDocCursBnr is declared before
// settings_, so it is initialised first, while settings_ does not exist yet.
TfrmKEZ::TfrmKEZ(const config::DeploymentSettings &settings, QWidget *parent)
    : QWidget(parent),
      XMLDocCursBnr(rates::httpsLoader({settings.feedCaFile, settings.feedConnectTimeoutSeconds,
                                        settings.feedTransferTimeoutSeconds})),
      settings_(settings),
      session_(settings)
{
    setObjectName(QStringLiteral("frmKEZ"));
    setWindowTitle(QStringLiteral("frmKEZ"));
    bindControls();
}

TfrmKEZ::~TfrmKEZ()
{
    // The password window's query and the grids use this window's connection and queries:
    // they go before those do.
    delete frmParola;
    // Left to the QWidget base destructor, the child controls would go only after session_ had
    // been destroyed, because members are destroyed before bases.
    delete PageControl1;
}

void TfrmKEZ::bindControls()
{
    // Must come first: the control pointers used below are set here.
    createControls(this, settings_.serverPresets);
    EditServerPort->setText(QLatin1String(config::DefaultPortText));
    Edit1->setText(QLatin1String(config::DefaultUserName));
    Edit1->setFocus();
    const ui::GridColumn cxGrid1DBTableView1firma{QStringLiteral("Firma"), QStringLiteral("firma"), 377};
    cxGrid1->bind(session_.dsSchemaName.get(), {cxGrid1DBTableView1firma});
    const ui::GridColumn cxGrid2DBTableView1aplicatie{QStringLiteral("Aplicatie"), QStringLiteral("aplicatie"), 340, 200};
    // This column has no field behind it, only a button, so filtering and grouping are switched
    // off.
    ui::GridColumn cxGrid2DBTableView1Column1{QString(), QString(), 87};
    cxGrid2DBTableView1Column1.filterable = false;
    cxGrid2DBTableView1Column1.groupable = false;
    cxGrid2DBTableView1Column1.buttonCaption = QStringLiteral("Lanseaza");
    cxGrid2->bind(session_.dsEmitentMenuzav.get(), {cxGrid2DBTableView1aplicatie, cxGrid2DBTableView1Column1});
    connect(cxGrid2, &ui::DataGrid::buttonClicked, this,
            [this] { ui::runHandler([this] { cxGrid2DBTableView1Column1PropertiesButtonClick(); }); });
    connect(cxButtonOK_Server, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_ServerClick(); }); });
    connect(cxButtonOK_Firme, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_FirmeClick(); }); });
    connect(cxButtonOK_User, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_UserClick(); }); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton1Click(); }); });
}

// ---------------------------------------------------------------- page flow

void TfrmKEZ::revealPage(QWidget *page)
{
    // Tabs revealed earlier stay visible, so the operator can go back and repeat a step.
    PageControl1->setTabVisible(PageControl1->indexOf(page), true);
}

void TfrmKEZ::showPage(QWidget *page)
{
    PageControl1->setCurrentWidget(page);
}

// Unlike update(), which queues a paint until control returns to the event loop, repaint() draws
// before it returns.
void TfrmKEZ::paintNow()
{
    // The import that follows may wait for the feed up to its time-outs: the operator sees
    // the page with its list meanwhile, not the page it replaced.
    repaint();
}

void TfrmKEZ::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is shown once; a later show (a restore, say) must not hide Pages again.
    if (!event->spontaneous() && !shownOnce_) {
        // Set before FormShow runs, so a show event arriving meanwhile cannot start it a second
        // time.
        shownOnce_ = true;
        ui::runHandler([this] { FormShow(); }, ui::QueuedInput::Kept);
    }
}

void TfrmKEZ::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    anchors.apply(size());
}

void TfrmKEZ::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Closing the main window ends the run even if the password window is still open.
    QApplication::quit();
}

void TfrmKEZ::FormShow()
{
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet1), true);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet4), false);
}

// Runs no query and checks nothing itself; it only opens the operator page.
void TfrmKEZ::cxButtonOK_FirmeClick()
{
    revealPage(TabSheet3);
    showPage(TabSheet3);
}

// ---------------------------------------------------------------- server step

void TfrmKEZ::cxButtonOK_ServerClick()
{
    const ui::WaitCursor wait;
    const QString serverText = cxComboBox1->currentText();
    const QString portText = EditServerPort->text();
    const QString userName = Edit1->text();
    const QString userPassword = Edit2->text();

    session_.vServerIP = serverText;
    // Throws on text such as an empty port, which ends the step before any connection is tried. By
    // then vServerIP already holds the new server while vServerPort keeps its old value, so the
    // two may belong to different attempts.
    session_.vServerPort = app::StrToInt(portText);
    if (session_.openCompanyList(userName, userPassword) == signon::ServerStepOutcome::PasswordRefused) {
        ui::ShowMessage(QStringLiteral("Utilizatorul sau parola nu sunt corecte!"));
        return;
    }
    revealPage(TabSheet2);
    showPage(TabSheet2);
}

// ---------------------------------------------------------------- operator step

void TfrmKEZ::cxButtonOK_UserClick()
{
    const ui::WaitCursor wait;
    const QString operatorName = Edit4->text();
    const QString operatorPassword = Edit3->text();

    // Holds the name last tried, accepted or not; cxButton1Click later passes it to the password
    // window.
    session_.vUser = operatorName;
    const signon::OperatorVerdict verdict = session_.signOnOperator(operatorPassword);
    // The notice is independent of the outcome: a successful sign-on can carry one too, and is
    // then continued after the message.
    if (!verdict.notice.isEmpty())
        ui::ShowMessage(verdict.notice);
    if (verdict.outcome != signon::OperatorVerdict::Outcome::SignedOn)
        return;
    // Opened before the page is revealed, so an exception here leaves the module page as it was.
    // The rate import comes last for a similar reason: if it throws, the modules are already on
    // screen.
    session_.openApplicationsList();
    revealPage(TabSheet4);
    showPage(TabSheet4);
    paintNow();
    importReferenceRates();
}

void TfrmKEZ::importReferenceRates()
{
    // With no feed host configured, feedAddress() gives an empty address. A document handed to the
    // callback goes on to the session.
    rates::importRates(XMLDocCursBnr, settings_.feedAddress(),
                       [this](const QString &document) { session_.handOverRates(document); });
}

// ---------------------------------------------------------------- launcher

void TfrmKEZ::cxGrid2DBTableView1Column1PropertiesButtonClick()
{
    // A module starts only where an operator signed on, with exactly those values: the
    // company row, the boxes and a later failed step may have moved on since.
    const std::optional<signon::SignedOnContext> &context = session_.signedOn();
    if (!context)
        return;
    // Every row of the table is tried.
    for (const launcher::LauncherEntry &entry : launcher::LauncherTable) {
        // The caption must match exactly, including case. Since the loop does not stop at a match,
        // two entries sharing one caption would both be started.
        if (session_.dsEmitentMenuzav->FieldByName(QStringLiteral("aplicatie")).AsWideString() != entry.caption)
            continue;
        launcher::startModule(launcher::moduleStart(launcher::currentDirectory(), entry.executable, context->server,
                                                    context->companyDatabase, context->operatorName, context->port));
    }
}

// ---------------------------------------------------------------- password change

TfrmParola *TfrmKEZ::createPasswordWindow()
{
    // At most one password window is made, and later calls return the same one. It keeps using
    // con_ZAV, which is why the destructor deletes it before session_ goes.
    if (!frmParola)
        frmParola = new TfrmParola(this, session_.con_ZAV);
    return frmParola;
}

void TfrmKEZ::cxButton1Click()
{
    createPasswordWindow()->prepareAndShow(session_.vUser);
}
