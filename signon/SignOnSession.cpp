#include "signon/SignOnSession.h"

#include "credentials/PasswordDigest.h"
#include "db/LoginCheck.h"
#include "db/Pipeline.h"
#include "db/Statements.h"

namespace signon {

namespace {

// An empty server box means this computer. libpq would otherwise read an empty host as
// "not given" and take PGHOST or its local socket instead.
QString hostOf(const QString &serverText)
{
    return serverText.isEmpty() ? QStringLiteral("localhost") : serverText;
}

// A NULL out-parameter lets nobody in and never stops the step with a conversion error.
bool isTrue(const db::PgParam &param)
{
    const QVariant value = param.Value();
    return value.isValid() && value.toBool();
}

} // namespace

SignOnSession::SignOnSession(const config::DeploymentSettings &settings)
    : security_{settings.sslMode, settings.channelBinding, settings.sslRootCert},
      connectTimeoutSeconds_(settings.connectTimeoutSeconds),
      rateImportTimeoutSeconds_(settings.rateImportTimeoutSeconds)
{
    const QString firstPreset = settings.serverPresets.value(0);
    for (db::PgConnection *connection : {&con_KEZ, &con_ZAV}) {
        connection->setServer(firstPreset);
        connection->setPort(config::DefaultPort);
        connection->setUsername(QLatin1String(config::ServiceAccount));
        connection->setConnectTimeout(connectTimeoutSeconds_);
        connection->setReplyTimeout(settings.replyTimeoutSeconds);
        connection->setSecurity(security_);
    }
    con_KEZ.setDatabase(QLatin1String(config::ManagementDatabase));
    con_ZAV.setDatabase(QLatin1String(config::CompanyDatabaseBeforeSignOn));

    dsSchemaName = db::statements::makeSchemaNameQuery(&con_KEZ);
    dsEmitent = db::statements::makeCredentialCheckQuery(&con_ZAV);
    dsEmitentMenuzav = db::statements::makeApplicationsQuery(&con_ZAV);
    o_login = db::statements::makeLoginCall(&con_ZAV);
    o_preluare_curs_bnr = db::statements::makeRateImportCall(&con_ZAV);
}

SignOnSession::~SignOnSession() = default;

ServerStepOutcome SignOnSession::openCompanyList(const QString &user, const QString &password)
{
    con_KEZ.Close(); // closes the company list too
    con_KEZ.setServer(hostOf(vServerIP));
    con_KEZ.setPort(vServerPort);
    dsSchemaName->ParamByName(QStringLiteral("utiliz")).setValue(user);
    // The server judges the password; the management connection opens at the same time.
    const db::LoginTarget login{con_KEZ.server(), vServerPort, QLatin1String(config::ManagementDatabase), user,
                                password, security_, connectTimeoutSeconds_};
    if (!db::loginAccepted(login, &con_KEZ))
        return ServerStepOutcome::PasswordRefused;
    dsSchemaName->Open();
    return ServerStepOutcome::CompanyListOpened;
}

OperatorVerdict SignOnSession::signOnOperator(const QString &password)
{
    applications_.reset();
    applicationsError_ = nullptr;

    con_ZAV.Close(); // and with it every query on it, the password window's included
    con_ZAV.setServer(hostOf(vServerIP));
    con_ZAV.setPort(vServerPort);
    if (dsSchemaName->currentRow() < 0)
        return {OperatorVerdict::Outcome::NoCompanyChosen, QStringLiteral("Nu a fost aleasa nicio firma!")};
    const QString company = dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString();
    con_ZAV.setDatabase(company);
    con_ZAV.setUsername(QLatin1String(config::ServiceAccount));
    con_ZAV.setPassword(QString()); // the company password comes from libpq's password file

    dsEmitent->ParamByName(QStringLiteral("emitent")).setValue(vUser);
    dsEmitent->ParamByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(password));
    dsEmitent->Open();
    if (dsEmitent->FieldByName(QStringLiteral("nr")).AsLargeInt() != 1)
        throw SignOnError("Datele de logare nu sunt corecte!");

    o_login->ParamByName(QStringLiteral("pEmitent")).setValue(vUser);
    o_login->ParamByName(QStringLiteral("pParola")).setValue(password);
    o_login->ParamByName(QStringLiteral("pParolaSHA")).setValue(credentials::PasswordDigest(password));
    dsEmitentMenuzav->Close();
    dsEmitentMenuzav->ParamByName(QStringLiteral("emitent")).setValue(vUser);

    // o_login and the applications list travel together, one round trip for both, each in
    // a transaction of its own; the list is dropped unread when o_login keeps the operator out.
    db::Pipeline pipeline(con_ZAV);
    pipeline.send(*o_login);
    pipeline.send(*dsEmitentMenuzav);
    o_login->takeResult(pipeline.next());

    const bool danusuperlogin = isTrue(o_login->ParamByName(QStringLiteral("danusuperlogin")));
    if (!isTrue(o_login->ParamByName(QStringLiteral("loged_in")))) {
        if (danusuperlogin)
            return {OperatorVerdict::Outcome::Refused,
                    o_login->ParamByName(QStringLiteral("log_err")).AsString() + QStringLiteral(" Nu va puteti loga!")};
        return {OperatorVerdict::Outcome::Refused, QStringLiteral("User Name sau password, gresite. Incearca din nou...")};
    }

    OperatorVerdict verdict{OperatorVerdict::Outcome::SignedOn, QString()};
    if (danusuperlogin) {
        verdict.notice = QStringLiteral("Parola mai este valabila inca ")
                         + o_login->ParamByName(QStringLiteral("nrzileramasevalabilitateparola")).AsString()
                         + QStringLiteral(" zile.");
    }
    signedOn_ = SignedOnContext{con_ZAV.server(), vServerPort, company, vUser};
    try {
        applications_ = pipeline.next();
    } catch (...) {
        applicationsError_ = std::current_exception();
    }
    return verdict;
}

void SignOnSession::openApplicationsList()
{
    if (applicationsError_)
        std::rethrow_exception(std::exchange(applicationsError_, nullptr));
    if (applications_)
        dsEmitentMenuzav->openWith(std::move(applications_));
}

void SignOnSession::handOverRates(const QString &document)
{
    o_preluare_curs_bnr->ParamByName(QStringLiteral("pfisierxml")).setValue(document);
    // A call waiting on a lock must not hold the window for good: the server gives up after
    // the bound. The limit travels in the call's own transaction, in the same round trip.
    // The program waits a little longer than the server, so that the server's own time-out
    // ends the call and the link stays usable.
    db::Pipeline pipeline(con_ZAV, rateImportTimeoutSeconds_ + 5);
    pipeline.sendLocalSetting(QByteArrayLiteral("statement_timeout"),
                              QByteArray::number(qint64(rateImportTimeoutSeconds_) * 1000));
    pipeline.send(*o_preluare_curs_bnr);
    o_preluare_curs_bnr->takeResult(pipeline.next());
}

} // namespace signon
