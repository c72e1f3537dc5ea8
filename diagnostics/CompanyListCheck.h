#pragma once

#include "diagnostics/Check.h"
#include "diagnostics/CheckReport.h"
#include "diagnostics/ServerCheck.h"

namespace diagnostics {

// The company list's statement for the user of --user, on the management connection.
void checkCompanies(CheckReport &report, const CheckOptions &options, const ServerOutcome &server,
                    signon::SignOnSession &session);

} // namespace diagnostics
