#pragma once

#include "config/Settings.h"
#include "diagnostics/CheckReport.h"
#include "diagnostics/SecurityCheck.h"
#include "diagnostics/ServerTarget.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace diagnostics {

// One address the server text leads to, and the host it was found for.
struct TargetAddress {
    QString host;
    QString address; // the host itself when it is an address
};

// For a list of hosts: looks up every host as a sign-on would and reports each, adding the
// addresses found to `found`, in the order a sign-on tries them. Returns the line that says
// why none can serve: a list libpq would read another way, or no host that resolves.
std::optional<qsizetype> checkListFound(CheckReport &report, const Target &target, const QString &chosen,
                                        const config::DeploymentSettings &settings, std::vector<TargetAddress> &found);

// Where the server text leads to several addresses: one block per address, with whether
// the Service account reached it, TLS, and whether the server is a primary or a standby.
// With several hosts named, a warning when target_session_attrs lets a standby serve.
void checkEachAddress(CheckReport &report, const Target &target, const std::vector<TargetAddress> &addresses,
                      const config::DeploymentSettings &settings, const SecurityInForce &inForce);

} // namespace diagnostics
