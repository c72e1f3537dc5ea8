#include "diagnostics/Check.h"

#include "diagnostics/CompanyListCheck.h"
#include "diagnostics/FeedCheck.h"
#include "diagnostics/PasswordFileCheck.h"
#include "diagnostics/SecurityCheck.h"
#include "diagnostics/ServerCheck.h"
#include "diagnostics/ServerTarget.h"
#include "diagnostics/SettingsCheck.h"
#include "diagnostics/SingleSignOnCheck.h"
#include "signon/SignOnSession.h"

namespace diagnostics {

CheckReport runCheck(const CheckOptions &options)
{
    CheckReport report;
    const config::DeploymentSettings settings = checkSettings(report);
    const SecurityInForce inForce = checkSecurity(report, settings);
    signon::SignOnSession session(settings);
    // The password file before the server: a connection that fails for want of a password
    // is then told as following from the file's line. Without a usable server (a bad port,
    // say) the file's lines are matched for any server.
    const Target target = targetOf(options, settings);
    const auto noPassword = checkPasswordFile(
        report, target.problem.isEmpty() ? std::optional<Target>(target) : std::nullopt, settings);
    const ServerOutcome server = checkServer(report, options, target, settings, inForce, noPassword, session);
    checkCompanies(report, options, server, session);
    session.con_KEZ.Close();
    checkSingleSignOn(report, options, settings, inForce, server);
    checkFeed(report, settings);
    return report;
}

} // namespace diagnostics
