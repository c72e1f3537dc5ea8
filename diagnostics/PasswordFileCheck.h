#pragma once

#include "diagnostics/CheckReport.h"
#include "diagnostics/ServerTarget.h"

#include <optional>

namespace diagnostics {

// The password file for the server (or for any server when there is none). Returns the line
// that leaves the Service account without a password for the management database, if any.
std::optional<qsizetype> checkPasswordFile(CheckReport &report, const std::optional<Target> &target);

} // namespace diagnostics
