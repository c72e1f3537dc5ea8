/*
 * Builds the databases that tests run against. prepare() sets up the roles and two template
 * databases once, and freshManagement() and freshCompany() then clone a template instead of
 * running the schema SQL again. The other methods insert fixture rows as SQL text, with their
 * values passed through literal(), or steer and read one database. prepare() must have run before
 * code connects as the Service account, because it writes the password file and points PGPASSFILE
 * at it; only the two clone methods call it themselves.
 */
#include "tests/support/ZavDatabases.h"

#include "credentials/PasswordDigest.h"
#include "db/PgConnection.h"

#include <QFile>
#include <QVariant>
#include <libpq-fe.h>
#include <stdexcept>

#ifndef ZAV_TEST_SQL_DIR
#error "ZAV_TEST_SQL_DIR must name the folder of the fixture SQL"
#endif

namespace testsupport {

namespace {

QString readSql(const QString &name)
{
    // The macro has to expand to a quoted string, since it is joined with the slash at compile
    // time.
    QFile file(QStringLiteral(ZAV_TEST_SQL_DIR "/") + name);
    // An empty result would go on as valid SQL that creates nothing, so a file that cannot be
    // opened throws here.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture SQL " + name.toStdString());
    return QString::fromUtf8(file.readAll());
}

// Set as the last step of prepare(), so it stays false when the setup throws. It has no lock, so
// prepare() is for one thread at a time.
bool prepared = false;

} // namespace

QString ZavDatabases::serviceAccountPassword() { return QStringLiteral("zav-service-pw-7Q"); }
QString ZavDatabases::serverUserPassword() { return QStringLiteral("o-parola-3K"); }
QString ZavDatabases::passwordFile() { return PgCluster::instance().directory() + QStringLiteral("/pgpass"); }

QString ZavDatabases::literal(const QVariant &value)
{
    // NULL goes out without quotes; in quotes it would be a four-letter text.
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Just these two integer types go unquoted. Others, a double for instance, fall through to a
    // quoted literal, which PostgreSQL converts to the column's type.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        return value.toString();
    QString text = value.toString();
    // A quote inside the text is doubled, so O'Neil becomes 'O''Neil'.
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// libpq uses the first line that matches, so the line for zav_kez must stand before the one whose
// database is a star. Two different passwords thus let a test treat zav_kez apart from all other
// databases. They are written as given, so they must hold no colon or backslash, which this format
// wants escaped.
void ZavDatabases::writePasswordFile(const QString &managementPassword, const QString &companyPassword)
{
    const PgCluster &cluster = PgCluster::instance();
    QFile file(passwordFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the test password file");
    // Any host name of the cluster ("127.0.0.1", "localhost") finds the lines.
    file.write(QStringLiteral("*:%1:zav_kez:zav:%2\n*:%1:*:zav:%3\n")
                   .arg(QString::number(cluster.port()), managementPassword, companyPassword)
                   .toUtf8());
    // On Unix libpq ignores a password file that the group or others may read.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", passwordFile().toLocal8Bit());
}

PgCluster &ZavDatabases::prepare()
{
    PgCluster &cluster = PgCluster::instance();
    if (prepared)
        return cluster;
    // A cluster started outside the program was prepared where it was started.
    if (!cluster.external()) {
        // Not repeatable on one cluster: the create statements for the role and the templates fail
        // when these exist.
        makeRolesAndTemplates(cluster);
    }
    // Needed for an external cluster too, since PGPASSFILE belongs to this process and not to the
    // cluster.
    writePasswordFile(serviceAccountPassword(), serviceAccountPassword());
    // libpq prefers PGPASSWORD to the password file, so an inherited value would hide the file.
    qunsetenv("PGPASSWORD");
    prepared = true;
    return cluster;
}

void ZavDatabases::makeRolesAndTemplates(const PgCluster &cluster)
{
    // arg() applies to the last literal alone, so percent signs in roles.sql stay as they are.
    // That file comes first because the alter needs the role zav to exist.
    cluster.exec(QStringLiteral("postgres"),
                 readSql(QStringLiteral("roles.sql"))
                     + QStringLiteral("alter role zav password %1;\n"
                                      "create role o login password %2;\n")
                           .arg(literal(serviceAccountPassword()), literal(serverUserPassword())));
    // Each create database is sent by itself: PostgreSQL refuses it in a transaction block, and
    // several statements in one string run as one transaction.
    cluster.exec(QStringLiteral("postgres"), QStringLiteral("create database tmpl_kez"));
    cluster.exec(QStringLiteral("postgres"), QStringLiteral("create database tmpl_firma"));
    cluster.exec(QStringLiteral("tmpl_kez"), readSql(QStringLiteral("management_schema.sql")));
    cluster.exec(QStringLiteral("tmpl_firma"), readSql(QStringLiteral("company_schema.sql")));
}

void ZavDatabases::drop(const QString &name)
{
    // Sent from the postgres database, as a session cannot drop the database it is connected to.
    PgCluster::instance().exec(QStringLiteral("postgres"),
                               QStringLiteral("drop database if exists \"%1\" with (force);").arg(name));
}

void ZavDatabases::freshDatabase(const QString &name, const QString &sql)
{
    drop(name);
    PgCluster::instance().exec(QStringLiteral("postgres"), QStringLiteral("create database \"%1\"").arg(name));
    PgCluster::instance().exec(name, sql);
}

// Sets the parameters and leaves opening to the caller. No password is given here: libpq finds it
// through PGPASSFILE.
void ZavDatabases::pointAt(db::PgConnection &connection, const QString &database)
{
    const PgCluster &cluster = PgCluster::instance();
    connection.setServer(cluster.host());
    connection.setPort(cluster.port());
    connection.setDatabase(database);
    connection.setUsername(QStringLiteral("zav"));
    connection.setSecurity(hardenedSecurity());
}

QString ZavDatabases::currentSetting(const db::PgConnection &connection, const QString &name)
{
    PGconn *link = connection.handle();
    if (!link)
        return QStringLiteral("(not connected)");
    // Must outlive the query call, because the values array only points into it.
    const QByteArray nameText = name.toUtf8();
    const char *values[] = {nameText.constData()};
    PGresult *result = PQexecParams(link, "select current_setting($1)", 1, nullptr, values, nullptr, nullptr, 0);
    // The text is copied before PQclear() frees the result that holds it.
    const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                              ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                              : QStringLiteral("(failed: %1)").arg(QString::fromUtf8(PQerrorMessage(link)).trimmed());
    PQclear(result);
    return value;
}

db::ConnectionSecurity ZavDatabases::hardenedSecurity()
{
    // In order: sslmode, channel_binding and the root certificate. With "require", libpq gives up
    // a connection whose login cannot be bound to the TLS channel.
    return {QStringLiteral("verify-full"), QStringLiteral("require"), PgCluster::instance().caFile(), {}};
}

void ZavDatabases::freshManagement()
{
    prepare();
    drop(QStringLiteral("zav_kez"));
    // PostgreSQL refuses to copy a template while another session is connected to it, so nothing
    // may stay connected to tmpl_kez.
    PgCluster::instance().exec(QStringLiteral("postgres"),
                               QStringLiteral("create database zav_kez template tmpl_kez strategy file_copy;"));
}

void ZavDatabases::freshCompany(const QString &name)
{
    prepare();
    drop(name);
    PgCluster::instance().exec(QStringLiteral("postgres"),
                               QStringLiteral("create database \"%1\" template tmpl_firma strategy file_copy;").arg(name));
}

// The conflict clause lets one company be added for several users. On a repeat, the first row's
// firma and discontinued stay as they were.
void ZavDatabases::addCompany(const QString &schemaName, const QString &firma, const QString &user, bool discontinued)
{
    PgCluster::instance().exec(
        QStringLiteral("zav_kez"),
        QStringLiteral("insert into schema_name (schema_name, firma, discontinued) values (%1, %2, %3) "
                       "on conflict (schema_name) do nothing;\n"
                       "insert into utiliz_schema (utiliz, schema_name) values (%4, %1);")
            .arg(literal(schemaName), literal(firma), literal(discontinued), literal(user)));
}

void ZavDatabases::addOperator(const QString &company, const QString &name, const QString &password,
                               const QStringList &applications)
{
    QString sql = QStringLiteral("insert into emitent (emitent, operator_parola_sha) values (%1, %2);\n")
                      .arg(literal(name), literal(credentials::PasswordDigest(password)));
    for (const QString &application : applications)
        sql += QStringLiteral("insert into emitent_menuzav values (%1, %2);\n").arg(literal(name), literal(application));
    PgCluster::instance().exec(company, sql);
}

void ZavDatabases::setLoginOutcome(const QString &company, const QVariant &danusuperlogin, const QVariant &logedIn,
                                   const QVariant &logErr, const QVariant &days)
{
    // Emptying the table first keeps it at one row, whatever earlier calls set.
    PgCluster::instance().exec(company, QStringLiteral("delete from login_outcome;\n"
                                                       "insert into login_outcome values (%1, %2, %3, %4);")
                                            .arg(literal(danusuperlogin), literal(logedIn), literal(logErr), literal(days)));
}

int ZavDatabases::loginCalls(const QString &company)
{
    return PgCluster::instance().scalar(company, QStringLiteral("select count(*) from login_calls")).toInt();
}

QStringList ZavDatabases::rateDocuments(const QString &company)
{
    return PgCluster::instance().column(company, QStringLiteral("select document::text from curs_bnr_primit order by id"));
}

void ZavDatabases::makeLoginSleep(const QString &company)
{
    // The real function is renamed, not dropped, so that restoreLogin() can bring it back. Its
    // privileges go with it, hence the new grant. A second call before restoreLogin() fails, as
    // the name o_login_real is taken.
    PgCluster::instance().exec(
        company, QStringLiteral("alter function o_login(text, text, text) rename to o_login_real;\n"
                                "create function o_login(pemitent text, pparola text, pparolasha text, "
                                "out danusuperlogin boolean, out loged_in boolean, out log_err text, "
                                "out nrzileramasevalabilitateparola integer) language plpgsql as $$ begin "
                                "perform pg_sleep(60); end $$;\n"
                                "grant execute on function o_login(text, text, text) to zav;"));
}

void ZavDatabases::restoreLogin(const QString &company)
{
    // The drop comes first, to free the name for the rename.
    PgCluster::instance().exec(company, QStringLiteral("drop function o_login(text, text, text);\n"
                                                       "alter function o_login_real(text, text, text) rename to o_login;"));
}

} // namespace testsupport
