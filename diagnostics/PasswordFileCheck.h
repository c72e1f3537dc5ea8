#pragma once

#include "diagnostics/CheckReport.h"
#include "diagnostics/ServerTarget.h"

#include <optional>

namespace diagnostics {

// The password file for the server (or for any server when there is none).
void checkPasswordFile(CheckReport &report, const std::optional<Target> &target);

} // namespace diagnostics
