#pragma once

#include "config/Settings.h"
#include "diagnostics/Check.h"
#include "diagnostics/CheckReport.h"
#include "diagnostics/SecurityCheck.h"
#include "diagnostics/ServerCheck.h"

namespace diagnostics {

// Single sign-on for the user of --user: whether this desktop holds a Kerberos ticket and
// for whom, and whether that user logs in to the management database with no password, as
// the server step would try it (the settings' security, no password file), and how the
// server had it authenticated.
void checkSingleSignOn(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                       const SecurityInForce &inForce, const ServerOutcome &server);

} // namespace diagnostics
