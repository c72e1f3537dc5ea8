#pragma once

#include "config/Settings.h"
#include "diagnostics/Check.h"
#include "diagnostics/CheckReport.h"
#include "diagnostics/SecurityCheck.h"
#include "diagnostics/ServerTarget.h"

#include <optional>

namespace signon {
class SignOnSession;
}

namespace diagnostics {

struct ServerOutcome {
    bool reached = false;       // the management connection of a sign-on works
    std::optional<Target> target;
};

// The server as the Service account reaches it: its name, TLS, certificate, channel binding
// and version, with the session's own management connection.
ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                          const SecurityInForce &inForce, signon::SignOnSession &session);

} // namespace diagnostics
