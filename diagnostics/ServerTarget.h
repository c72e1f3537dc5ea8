#pragma once

#include "config/Settings.h"
#include "diagnostics/Check.h"

#include <QString>

namespace diagnostics {

// The server the check looks at: from the command line, else the first preset.
struct Target {
    QString host;
    int port = config::DefaultPort;
    QString problem; // why there is no target
};

Target targetOf(const CheckOptions &options, const config::DeploymentSettings &settings);

} // namespace diagnostics
