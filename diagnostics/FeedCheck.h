#pragma once

#include "config/Settings.h"
#include "diagnostics/CheckReport.h"

namespace diagnostics {

// The rate feed: its address, the proxy on the way, and one fetch of the document.
void checkFeed(CheckReport &report, const config::DeploymentSettings &settings);

} // namespace diagnostics
