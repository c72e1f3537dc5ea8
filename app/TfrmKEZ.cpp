#include "app/TfrmKEZ.h"

#include "app/IntegerText.h"
#include "credentials/PasswordDigest.h"
#include "credentials/TfrmParola.h"
#include "db/LoginCheck.h"
#include "db/Statements.h"
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "rates/RateImport.h"
#include "ui/Notices.h"
#include "ui/WaitCursor.h"
#include "ui/ZavGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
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

    createControls();
}

TfrmKEZ::~TfrmKEZ() = default;

void TfrmKEZ::createControls()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 683, 396);

    auto page = [this](const char *name, const QString &caption) {
        auto *sheet = new QWidget;
        sheet->setObjectName(QLatin1String(name));
        PageControl1->addTab(sheet, caption);
        return sheet;
    };
    TabSheet1 = page("TabSheet1", QStringLiteral("Log1"));
    TabSheet2 = page("TabSheet2", QStringLiteral("FirmeDisponibile"));
    TabSheet3 = page("TabSheet3", QStringLiteral("Log2"));
    TabSheet4 = page("TabSheet4", QStringLiteral("Aplicatii"));

    auto label = [](QWidget *parent, const char *name, const QString &text, int left, int top) {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QLatin1String(name));
        l->move(left, top);
        return l;
    };
    auto edit = [](QWidget *parent, const char *name, const QRect &geometry, bool masked) {
        auto *e = new QLineEdit(parent);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(geometry);
        if (masked)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    auto button = [](QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
        auto *b = new QPushButton(text, parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };

    // Log1
    Label1 = label(TabSheet1, "Label1", QStringLiteral("Server"), 64, 24);
    Label6 = label(TabSheet1, "Label6", QStringLiteral("Port"), 64, 51);
    Label2 = label(TabSheet1, "Label2", QStringLiteral("User"), 64, 88);
    Label3 = label(TabSheet1, "Label3", QStringLiteral("Password"), 64, 112);
    cxComboBox1 = new QComboBox(TabSheet1);
    cxComboBox1->setObjectName(QStringLiteral("cxComboBox1"));
    cxComboBox1->setEditable(true);
    cxComboBox1->setInsertPolicy(QComboBox::NoInsert);
    cxComboBox1->addItems(settings_.serverPresets);
    cxComboBox1->setCurrentIndex(settings_.serverPresets.isEmpty() ? -1 : 0);
    cxComboBox1->setGeometry(168, 21, 353, cxComboBox1->sizeHint().height());
    EditServerPort = edit(TabSheet1, "EditServerPort", QRect(168, 48, 81, 21), false);
    EditServerPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditServerPort));
    EditServerPort->setText(QLatin1String(config::DefaultPortText));
    Edit1 = edit(TabSheet1, "Edit1", QRect(168, 85, 353, 21), false);
    Edit1->setText(QLatin1String(config::DefaultUserName));
    Edit2 = edit(TabSheet1, "Edit2", QRect(168, 112, 353, 21), true);
    cxButtonOK_Server = button(TabSheet1, "cxButtonOK_Server", QStringLiteral("OK"), QRect(54, 162, 75, 25));
    Label1->setBuddy(cxComboBox1);
    Label6->setBuddy(EditServerPort);
    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, cxButtonOK_Server);
    setTabOrder(cxButtonOK_Server, cxComboBox1);
    setTabOrder(cxComboBox1, EditServerPort);

    // FirmeDisponibile
    cxGrid1 = new ui::ZavGrid(TabSheet2);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setAccessibleName(QStringLiteral("Firme"));
    cxGrid1->setGeometry(0, 3, 672, 342);
    cxGrid1->bind(dsSchemaName.get(),
                  {ui::GridColumn{QStringLiteral("cxGrid1DBTableView1firma"), QStringLiteral("Firma"),
                                  QStringLiteral("firma"), 377}});
    cxButtonOK_Firme = button(TabSheet2, "cxButtonOK_Firme", QStringLiteral("OK"), QRect(0, 347, 89, 25));

    // Log2
    Label5 = label(TabSheet3, "Label5", QStringLiteral("User"), 72, 80);
    Label4 = label(TabSheet3, "Label4", QStringLiteral("Password"), 72, 120);
    Edit4 = edit(TabSheet3, "Edit4", QRect(176, 72, 353, 24), false);
    Edit3 = edit(TabSheet3, "Edit3", QRect(176, 117, 353, 24), true);
    cxButtonOK_User = button(TabSheet3, "cxButtonOK_User", QStringLiteral("OK"), QRect(72, 166, 89, 25));
    Label5->setBuddy(Edit4);
    Label4->setBuddy(Edit3);

    // Aplicatii
    cxGrid2 = new ui::ZavGrid(TabSheet4);
    cxGrid2->setObjectName(QStringLiteral("cxGrid2"));
    cxGrid2->setAccessibleName(QStringLiteral("Aplicatii"));
    cxGrid2->setGeometry(0, 0, 457, 365);
    ui::GridColumn launch{QStringLiteral("cxGrid2DBTableView1Column1"), QString(), QString(), 87};
    launch.filterable = false;
    launch.groupable = false;
    launch.buttonCaption = QStringLiteral("Lanseaza");
    cxGrid2->bind(dsEmitentMenuzav.get(),
                  {ui::GridColumn{QStringLiteral("cxGrid2DBTableView1aplicatie"), QStringLiteral("Aplicatie"),
                                  QStringLiteral("aplicatie"), 250, 200},
                   launch});
    connect(cxGrid2, &ui::ZavGrid::buttonClicked, this,
            [this] { ui::runHandler([this] { cxGrid2DBTableView1Column1PropertiesButtonClick(); }); });
    cxButton1 = button(TabSheet4, "cxButton1", QStringLiteral("Schimbare Parola"), QRect(500, 16, 147, 25));

    resize(681, 398);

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

bool TfrmKEZ::isRevealed(QWidget *page) const
{
    return PageControl1->isTabVisible(PageControl1->indexOf(page));
}

void TfrmKEZ::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        ui::runHandler([this] { FormShow(); });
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
    if (!db::loginAccepted({vServerIP, vServerPort, QLatin1String(config::ManagementDatabase), Edit1->text(),
                            Edit2->text(), settings_.sslMode, unusablePasswordFile()})) {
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
    o_login->Execute();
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
    dsEmitentMenuzav->Close();
    dsEmitentMenuzav->ParamByName(QStringLiteral("emitent")).setValue(vUser);
    dsEmitentMenuzav->Open();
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
