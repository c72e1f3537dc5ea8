/*
 * Reports whether libpq's password file gives the Service account a password, first for the
 * management database and then for any database. It finds the file, judges it as a whole (there,
 * plain, mode, readable), and only then asks PasswordFile which lines libpq would take. A file
 * that is missing, not plain or unreadable ends the check at once; one with too open a mode does
 * not, so its lines are still reported. The result is the report line that explains a missing
 * password, which checkServer can point to when the connection fails for want of one.
 */
#include "diagnostics/PasswordFileCheck.h"

#include "config/Settings.h"
#include "diagnostics/CheckText.h"
#include "diagnostics/PasswordFile.h"

namespace diagnostics {

using topic::PassFile;

// Empty when the file passes and the line for the management database has a password. Findings
// about PGPASSWORD or the any-database line go to the report only and never change the result.
std::optional<qsizetype> checkPasswordFile(CheckReport &report, const std::optional<Target> &target)
{
    const QString actual = PasswordFile::defaultPath();
    // Only for the messages; the file itself is opened by the unshortened `actual`.
    const QString path = shownPath(actual);
    const QString namedBy = PasswordFile::namedBy();
    const QString where = namedBy.isEmpty() ? QStringLiteral("libpq's default place")
                                            : QStringLiteral("named by %1").arg(namedBy);
    const PasswordFile file(actual);
    if (!file.exists()) {
        return report.error(PassFile, QStringLiteral("%1 (%2) does not exist: the Service account %3 has no password, "
                                                     "and every sign-on fails")
                                          .arg(path, where, QLatin1String(config::ServiceAccount)));
    }
    if (!file.isPlainFile())
        return report.error(PassFile, QStringLiteral("%1 (%2) is not a plain file: libpq ignores it").arg(path, where));
    // The first line that leaves the Service account without a password for zav_kez.
    std::optional<qsizetype> noPassword;
    // Asked before readable(), so a file with too open a mode gets that one error even if it
    // cannot be read either. There is no return here: the line checks below still run.
    if (file.looseForLibpq()) {
        noPassword = report.error(PassFile, QStringLiteral("%1 (%2) has mode %3: its group or others may read it, so libpq ignores "
                                              "it (chmod 600 %1)")
                                   .arg(path, where, file.permissions()));
    } else if (!file.readable()) {
        return report.error(PassFile, QStringLiteral("%1 (%2) cannot be read by this user").arg(path, where));
    } else {
#ifdef _WIN32
        // libpq does not look at who may read the file here, and neither does the check.
        report.ok(PassFile, QStringLiteral("%1 (%2) can be read (who else may read it is not checked on Windows)")
                                .arg(path, where));
#else
        report.ok(PassFile, QStringLiteral("%1 (%2)%3, readable by its owner only")
                                .arg(path, where,
                                     file.permissions().isEmpty() ? QString()
                                                                  : QStringLiteral(", mode ") + file.permissions()));
#endif
    }
    if (!qEnvironmentVariable("PGPASSWORD").isEmpty())
        report.warning(PassFile, QStringLiteral("PGPASSWORD is set (its value is not shown): libpq sends it for the "
                                                "Service account instead of the password file's; unset it"));
    // Without a target the value looked up is "*" itself, which a field naming one host or port
    // does not match. So a line for db1:5432 does not count then, while one with "*" in both
    // fields does.
    const QString host = target ? passwordFileHost(*target) : QStringLiteral("*");
    const QString port = target ? QString::number(target->port) : QStringLiteral("*");
    const QString user = QLatin1String(config::ServiceAccount);
    const QString on = target ? QStringLiteral("%1:%2").arg(host, port) : QStringLiteral("any server");
    // Where libpq ignores the file, its lines say what it would find once the mode is right.
    const QString once = file.looseForLibpq() ? QStringLiteral(" (once libpq reads the file)") : QString();
    // Returns the report's line, not the file's, so the caller can keep it as the reason or drop
    // it.
    const auto emptyPassword = [&](int line, const QString &what) {
        return report.error(PassFile, QStringLiteral("line %1, the first for user %2 and %3 on %4, has an empty "
                                                     "password: libpq then sends none")
                                          .arg(QString::number(line), user, what, on));
    };
    const auto management = file.matchingLine(host, port, QLatin1String(config::ManagementDatabase), user);
    const auto anyDatabase = file.anyDatabaseLine(host, port, user);
    // A line with an empty password is reported once, as an error, and not as a line that
    // serves (libpq then sends no password).
    std::optional<qsizetype> managementProblem;
    if (management && file.passwordEmpty(*management))
        managementProblem = emptyPassword(*management, QLatin1String(config::ManagementDatabase));
    else if (const auto line = management)
        report.ok(PassFile, QStringLiteral("line %1 holds the password of %2 for %3 on %4%5")
                                .arg(QString::number(*line), user, QLatin1String(config::ManagementDatabase), on, once));
    else
        managementProblem =
            report.error(PassFile, QStringLiteral("no line for user %1 and database %2 on %3: the server step cannot "
                                                  "connect (a line host:port:%2:%1:password)")
                                       .arg(user, QLatin1String(config::ManagementDatabase), on));
    // The file's mode comes first as the reason: while libpq ignores the file, what its lines hold
    // makes no difference.
    if (!noPassword)
        noPassword = managementProblem;
    if (anyDatabase && file.passwordEmpty(*anyDatabase)) {
        if (anyDatabase != management)
            emptyPassword(*anyDatabase, QStringLiteral("any database"));
    } else if (const auto line = anyDatabase)
        report.ok(PassFile, QStringLiteral("line %1 holds the password of %2 for the company databases (any database) "
                                           "on %3%4")
                                .arg(QString::number(*line), user, on, once));
    else
        report.error(PassFile, QStringLiteral("no line for user %1 and any database (*) on %2: the operator step "
                                              "cannot connect to a company database that has no line of its own")
                                   .arg(user, on));
    return noPassword;
}

} // namespace diagnostics
