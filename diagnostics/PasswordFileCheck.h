#pragma once

#include "config/Settings.h"
#include "diagnostics/CheckReport.h"
#include "diagnostics/ServerTarget.h"

#include <optional>

namespace diagnostics {

// The password file for the server (or for any server when there is none): the one the
// settings name, else libpq's own. Returns the line that leaves the Service account without
// a password for the management database, if any.
std::optional<qsizetype> checkPasswordFile(CheckReport &report, const std::optional<Target> &target,
                                           const config::DeploymentSettings &settings);

} // namespace diagnostics
