/*
 * Runs the session's company list query for one user and reports the companies it yields. It
 * relies on checkServer having opened the management connection first: the outcome passed in
 * decides whether the query runs or the line is tied to the server's failure. Each path ends in
 * one report line.
 */
#include "diagnostics/CompanyListCheck.h"

#include "db/DbError.h"
#include "db/PgQuery.h"
#include "diagnostics/CheckText.h"
#include "signon/SignOnSession.h"

namespace diagnostics {

using topic::Management;

void checkCompanies(CheckReport &report, const CheckOptions &options, const ServerOutcome &server,
                    signon::SignOnSession &session)
{
    if (options.user.isEmpty()) {
        report.ok(Management, QStringLiteral("company list skipped (give --user NAME to see a user's companies)"));
        return;
    }
    if (!server.reached) {
        const QString what = QStringLiteral("company list for %1 not run").arg(options.user);
        // With a line number the report can point at the cause; without one there is nothing to
        // refer to, so this becomes an error of its own.
        if (server.failedLine)
            report.skipped(Management, what, *server.failedLine);
        else
            report.error(Management, what + QStringLiteral(": the management connection fails"));
        return;
    }
    // The query belongs to the session, not to this check, so it is closed again at the end.
    db::PgQuery &list = *session.dsSchemaName;
    try {
        list.ParamByName(QStringLiteral("utiliz")).setValue(options.user);
        list.Open();
    } catch (const std::exception &error) {
        // A DbError carries its own message as a QString; other exceptions only have what(), taken
        // as UTF-8.
        const auto *dbError = dynamic_cast<const db::DbError *>(&error);
        report.error(Management, QStringLiteral("the company list for %1 fails: %2")
                                     .arg(options.user, dbError ? dbError->message() : QString::fromUtf8(error.what())));
        return;
    }
    const int firma = list.fieldIndex(QStringLiteral("firma"));
    const int schema = list.fieldIndex(QStringLiteral("schema_name"));
    QStringList companies;
    // A null field shows as empty text, so a company without a schema name reads "Name ()".
    for (int row = 0; row < list.recordCount(); ++row)
        companies << QStringLiteral("%1 (%2)").arg(list.valueAt(row, firma).value_or(QString()),
                                                    list.valueAt(row, schema).value_or(QString()));
    // The statement ran, so an empty list is a warning and not an error.
    if (companies.isEmpty())
        report.warning(Management, QStringLiteral("the company list for %1 is empty: that user can choose no company")
                                       .arg(options.user));
    else
        report.ok(Management, QStringLiteral("the company list for %1 holds %2: %3")
                                  .arg(options.user, QString::number(companies.size()), companies.join(QStringLiteral(", "))));
    list.Close();
}

} // namespace diagnostics
