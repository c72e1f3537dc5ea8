#include "diagnostics/Check.h"

#include "diagnostics/CompanyListCheck.h"
#include "diagnostics/FeedCheck.h"
#include "diagnostics/PasswordFileCheck.h"
#include "diagnostics/SecurityCheck.h"
#include "diagnostics/ServerCheck.h"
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
    // The server is looked at first: the password file's lines are matched for it.
    const ServerOutcome server = checkServer(report, options, settings, inForce, session);
    // Without a usable server (a bad port, say) the file's lines are matched for any server.
    checkPasswordFile(report, server.target);
    checkCompanies(report, options, server, session);
    session.con_KEZ.Close();
    checkSingleSignOn(report, options, settings, inForce, server);
    checkFeed(report, settings);
    return report;
}

} // namespace diagnostics
