#pragma once

#include "config/Settings.h"
#include "diagnostics/CheckReport.h"

namespace diagnostics {

// Reports the settings file and returns the settings a start would use (the built-in ones
// where the file stops the start, so that the other lines can still be checked).
config::DeploymentSettings checkSettings(CheckReport &report);

} // namespace diagnostics
