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
    bool linkMade = false;      // reached, or refused only at the login (after TLS and the certificate)
    std::optional<Target> target;
    std::optional<qsizetype> failedLine; // the line that says why the server is not reached
};

// The server as the Service account reaches it: its name, TLS, certificate, channel binding
// and version, with the session's own management connection. noPassword: the password
// file's line that leaves the Service account without a password, if there is one (a
// connection that then fails for want of a password is told as depending on it).
ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const Target &target,
                          const config::DeploymentSettings &settings, const SecurityInForce &inForce,
                          std::optional<qsizetype> noPassword, signon::SignOnSession &session);

} // namespace diagnostics
