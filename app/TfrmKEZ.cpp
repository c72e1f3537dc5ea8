#include "app/TfrmKEZ.h"

#include "app/IntegerText.h"
#include "credentials/PasswordDigest.h"
#include "credentials/TfrmParola.h"
#include "db/LoginCheck.h"
#include "db/Pipeline.h"
#include "db/Statements.h"
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "rates/RateImport.h"
#include "ui/Notices.h"
#include "ui/WaitCursor.h"
#include "ui/ZavGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>

namespace {

class SignOnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A NULL out-parameter never lets anyone in and never stops the step with a conversion error.
bool booleanOrFalse(const db::PgParam &param)
{
    const QVariant value = param.Value();
    return value.isValid() && value.toBool();
}

// A password file that cannot exist: a path below the executable file itself.
QString unusablePasswordFile()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral("/no-password-file");
}

} // namespace

TfrmKEZ::TfrmKEZ(const config::DeploymentSettings &settings, QWidget *parent)
    : QWidget(parent),
      XMLDocCursBnr(rates::httpsLoader({settings.feedCaFile, settings.feedConnectTimeoutSeconds,
                                        settings.feedTransferTimeoutSeconds})),
      settings_(settings)
{
    setObjectName(QStringLiteral("frmKEZ"));
    setWindowTitle(QStringLiteral("frmKEZ"));

    const QString firstPreset = settings_.serverPresets.value(0);
    for (db::PgConnection *connection : {&con_KEZ, &con_ZAV}) {
        connection->setServer(firstPreset);
        connection->setPort(config::DefaultPort);
        connection->setUsername(QLatin1String(config::ServiceAccount));
        connection->setConnectTimeout(config::ConnectTimeoutSeconds);
        connection->setSslMode(settings_.sslMode);
    }
    con_KEZ.setDatabase(QLatin1String(config::ManagementDatabase));
    con_ZAV.setDatabase(QLatin1String(config::CompanyDatabaseBeforeSignOn));

    dsSchemaName = db::statements::makeSchemaNameQuery(&con_KEZ);
    dsEmitent = db::statements::makeCredentialCheckQuery(&con_ZAV);
    dsEmitentMenuzav = db::statements::makeApplicationsQuery(&con_ZAV);
    o_login = db::statements::makeLoginCall(&con_ZAV);
    o_preluare_curs_bnr = db::statements::makeRateImportCall(&con_ZAV);

    bindControls();
}

TfrmKEZ::~TfrmKEZ()
{
    // The password window's query and the grids use this window's connection and queries:
    // they go before those do.
    delete frmParola;
    delete PageControl1;
}

void TfrmKEZ::bindControls()
{
    createControls(this, settings_.serverPresets);
    EditServerPort->setText(QLatin1String(config::DefaultPortText));
    Edit1->setText(QLatin1String(config::DefaultUserName));
    Edit1->setFocus();
    cxGrid1->bind(dsSchemaName.get(),
                  {ui::GridColumn{QStringLiteral("cxGrid1DBTableView1firma"), QStringLiteral("Firma"),
                                  QStringLiteral("firma"), 377}});
    ui::GridColumn launch{QStringLiteral("cxGrid2DBTableView1Column1"), QString(), QString(), 87};
    launch.filterable = false;
    launch.groupable = false;
    launch.buttonCaption = QStringLiteral("Lanseaza");
    cxGrid2->bind(dsEmitentMenuzav.get(),
                  {ui::GridColumn{QStringLiteral("cxGrid2DBTableView1aplicatie"), QStringLiteral("Aplicatie"),
                                  QStringLiteral("aplicatie"), 340, 200},
                   launch});
    connect(cxGrid2, &ui::ZavGrid::buttonClicked, this,
            [this] { ui::runHandler([this] { cxGrid2DBTableView1Column1PropertiesButtonClick(); }); });
    connect(cxButtonOK_Server, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_ServerClick(); }); });
    connect(cxButtonOK_Firme, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_FirmeClick(); }); });
    connect(cxButtonOK_User, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButtonOK_UserClick(); }); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { ui::runHandler([this] { cxButton1Click(); }); });
}

// ---------------------------------------------------------------- page flow

void TfrmKEZ::reveal(QWidget *page)
{
    PageControl1->setTabVisible(PageControl1->indexOf(page), true);
}

void TfrmKEZ::show(QWidget *page)
{
    PageControl1->setCurrentWidget(page);
}

void TfrmKEZ::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        ui::runHandler([this] { FormShow(); });
}

void TfrmKEZ::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    anchors.apply(size());
}

void TfrmKEZ::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    QApplication::quit();
}

void TfrmKEZ::FormShow()
{
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet1), true);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet4), false);
}

void TfrmKEZ::cxButtonOK_FirmeClick()
{
    reveal(TabSheet3);
    show(TabSheet3);
}

// ---------------------------------------------------------------- server step

void TfrmKEZ::cxButtonOK_ServerClick()
{
    const ui::WaitCursor wait;
    vServerIP = cxComboBox1->currentText();
    vServerPort = app::StrToInt(EditServerPort->text());
    con_KEZ.Close();
    con_KEZ.setServer(vServerIP);
    con_KEZ.setPort(vServerPort);
    dsSchemaName->ParamByName(QStringLiteral("utiliz")).setValue(Edit1->text());
    // The server judges the password; con_KEZ connects at the same time.
    if (!db::loginAccepted({vServerIP, vServerPort, QLatin1String(config::ManagementDatabase), Edit1->text(),
                            Edit2->text(), settings_.sslMode, unusablePasswordFile()},
                           &con_KEZ)) {
        ui::ShowMessage(QStringLiteral("Utilizatorul sau parola nu sunt corecte!"));
        return;
    }
    dsSchemaName->Open();
    reveal(TabSheet2);
    show(TabSheet2);
}

// ---------------------------------------------------------------- operator step

void TfrmKEZ::cxButtonOK_UserClick()
{
    const ui::WaitCursor wait;
    vUser = Edit4->text();
    con_ZAV.Close();
    con_ZAV.setServer(vServerIP);
    con_ZAV.setPort(vServerPort);
    if (dsSchemaName->currentRow() < 0) {
        ui::ShowMessage(QStringLiteral("Nu a fost aleasa nicio firma!"));
        return;
    }
    con_ZAV.setDatabase(dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString());
    con_ZAV.setUsername(QLatin1String(config::ServiceAccount));
    con_ZAV.setPassword(QString()); // the company password comes from libpq's password file
    dsEmitent->ParamByName(QStringLiteral("emitent")).setValue(vUser);
    dsEmitent->ParamByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(Edit3->text()));
    dsEmitent->Open();
    if (dsEmitent->FieldByName(QStringLiteral("nr")).AsLargeInt() != 1)
        throw SignOnError("Datele de logare nu sunt corecte!");
    o_login->ParamByName(QStringLiteral("pEmitent")).setValue(vUser);
    o_login->ParamByName(QStringLiteral("pParola")).setValue(Edit3->text());
    o_login->ParamByName(QStringLiteral("pParolaSHA")).setValue(credentials::PasswordDigest(Edit3->text()));
    {
        // o_login and the applications list travel together, one round trip for both; the
        // list's rows are dropped unread when o_login refuses entry.
        dsEmitentMenuzav->Close();
        dsEmitentMenuzav->ParamByName(QStringLiteral("emitent")).setValue(vUser);
        db::Pipeline pipeline(con_ZAV);
        pipeline.send(*o_login);
        pipeline.send(*dsEmitentMenuzav);
        o_login->takeResult(pipeline.next());
        if (booleanOrFalse(o_login->ParamByName(QStringLiteral("loged_in")))) {
            if (booleanOrFalse(o_login->ParamByName(QStringLiteral("danusuperlogin")))) {
                ui::ShowMessage(QStringLiteral("Parola mai este valabila inca ")
                                + o_login->ParamByName(QStringLiteral("nrzileramasevalabilitateparola")).AsString()
                                + QStringLiteral(" zile."));
            }
        } else {
            if (booleanOrFalse(o_login->ParamByName(QStringLiteral("danusuperlogin"))))
                ui::ShowMessage(o_login->ParamByName(QStringLiteral("log_err")).AsString() + QStringLiteral(" Nu va puteti loga!"));
            else
                ui::ShowMessage(QStringLiteral("User Name sau password, gresite. Incearca din nou..."));
            return;
        }
        dsEmitentMenuzav->openWith(pipeline.next());
    }
    reveal(TabSheet4);
    show(TabSheet4);
    importReferenceRates();
}

void TfrmKEZ::importReferenceRates()
{
    rates::importRates(XMLDocCursBnr, settings_.feedAddress(), *o_preluare_curs_bnr);
}

// ---------------------------------------------------------------- launcher

void TfrmKEZ::cxGrid2DBTableView1Column1PropertiesButtonClick()
{
    // Every row of the table is tried, each with the values as they are now.
    for (const launcher::LauncherEntry &entry : launcher::LauncherTable) {
        if (dsEmitentMenuzav->FieldByName(QStringLiteral("aplicatie")).AsWideString() != entry.caption)
            continue;
        launcher::startModule(launcher::moduleStart(launcher::currentDirectory(), entry.executable, vServerIP,
                                                    dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString(),
                                                    vUser, vServerPort));
    }
}

// ---------------------------------------------------------------- password change

void TfrmKEZ::cxButton1Click()
{
    if (!frmParola)
        frmParola = new TfrmParola(*this);
    frmParola->prepareAndShow();
}
