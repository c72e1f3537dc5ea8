#include "signon/SignOnSession.h"

#include "credentials/PasswordDigest.h"
#include "db/LoginCheck.h"
#include "db/Pipeline.h"
#include "db/Statements.h"
#include "signon/Log.h"

namespace signon {

// Off by default, warnings included; QT_LOGGING_RULES="zav.signon=true" turns it on.
Q_LOGGING_CATEGORY(logSignOn, "zav.signon", QtFatalMsg)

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
    : security_{settings.sslMode, settings.channelBinding, settings.sslRootCert, settings.gssEncMode},
      connectTimeoutSeconds_(settings.connectTimeoutSeconds),
      targetSessionAttrs_(settings.targetSessionAttrs),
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
        connection->setPasswordFile(settings.passFile);
        connection->setTargetSessionAttrs(targetSessionAttrs_);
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

void SignOnSession::setResolver(platform::Resolver resolver)
{
    resolver_ = resolver;
    con_ZAV.setResolver(std::move(resolver)); // the server step hands its own to both of its connections
}

ServerStepOutcome SignOnSession::openCompanyList(const QString &user, const QString &password)
{
    con_KEZ.Close(); // closes the company list too
    con_KEZ.setServer(hostOf(vServerIP));
    con_KEZ.setPort(vServerPort);
    qCDebug(logSignOn).noquote() << QStringLiteral("server step: server %1, port %2, user %3; checking the password")
                                        .arg(con_KEZ.server(), QString::number(vServerPort), user);
    dsSchemaName->ParamByName(QStringLiteral("utiliz")).setValue(user);
    // The server judges the password; the management connection opens at the same time.
    const db::LoginTarget login{con_KEZ.server(), vServerPort, QLatin1String(config::ManagementDatabase), user,
                                password, security_, connectTimeoutSeconds_, resolver_, targetSessionAttrs_};
    if (!db::loginAccepted(login, &con_KEZ)) {
        qCDebug(logSignOn) << "server step: the server refused the user name or the password";
        return ServerStepOutcome::PasswordRefused;
    }
    qCDebug(logSignOn) << "server step: the password was accepted; opening the company list";
    dsSchemaName->Open();
    qCDebug(logSignOn).noquote() << QStringLiteral("server step: companies listed: %1")
                                        .arg(dsSchemaName->recordCount());
    return ServerStepOutcome::CompanyListOpened;
}

OperatorVerdict SignOnSession::signOnOperator(const QString &password)
{
    applications_.reset();
    applicationsError_ = nullptr;

    con_ZAV.Close(); // and with it every query on it, the password window's included
    con_ZAV.setServer(hostOf(vServerIP));
    con_ZAV.setPort(vServerPort);
    if (dsSchemaName->currentRow() < 0) {
        qCDebug(logSignOn) << "operator step: no company chosen";
        return {OperatorVerdict::Outcome::NoCompanyChosen, QStringLiteral("Nu a fost aleasa nicio firma!")};
    }
    const QString company = dsSchemaName->FieldByName(QStringLiteral("schema_name")).AsWideString();
    con_ZAV.setDatabase(company);
    con_ZAV.setUsername(QLatin1String(config::ServiceAccount));
    con_ZAV.setPassword(QString()); // the company password comes from libpq's password file
    qCDebug(logSignOn).noquote() << QStringLiteral("operator step: server %1, port %2, company database %3, operator %4; "
                                                   "checking the operator's name and password")
                                        .arg(con_ZAV.server(), QString::number(vServerPort), company, vUser);

    dsEmitent->ParamByName(QStringLiteral("emitent")).setValue(vUser);
    dsEmitent->ParamByName(QStringLiteral("operator_parola_sha")).setValue(credentials::PasswordDigest(password));
    dsEmitent->Open();
    if (dsEmitent->FieldByName(QStringLiteral("nr")).AsLargeInt() != 1) {
        qCDebug(logSignOn) << "operator step: no single operator row matches the name and password";
        throw SignOnError("Datele de logare nu sunt corecte!");
    }
    qCDebug(logSignOn) << "operator step: one operator row matches; calling o_login with the applications list";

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
        qCDebug(logSignOn).noquote() << QStringLiteral("operator step: o_login kept the operator out%1")
                                            .arg(danusuperlogin ? QStringLiteral(", with its own explanation") : QString());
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
    qCDebug(logSignOn).noquote() << QStringLiteral("operator step: o_login let the operator in%1")
                                        .arg(danusuperlogin ? QStringLiteral(", with the password's days left") : QString());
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
    if (applicationsError_) {
        qCDebug(logSignOn) << "operator step: the applications list failed";
        std::rethrow_exception(std::exchange(applicationsError_, nullptr));
    }
    if (applications_) {
        dsEmitentMenuzav->openWith(std::move(applications_));
        qCDebug(logSignOn).noquote() << QStringLiteral("operator step: modules listed: %1")
                                            .arg(dsEmitentMenuzav->recordCount());
    }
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
    qCDebug(logSignOn).noquote() << QStringLiteral("rate hand-over: a document of %1 characters to %2, within %3 s")
                                        .arg(QString::number(document.size()), con_ZAV.database(),
                                             QString::number(rateImportTimeoutSeconds_));
    o_preluare_curs_bnr->takeResult(pipeline.next());
    qCDebug(logSignOn) << "rate hand-over: done";
}

} // namespace signon
