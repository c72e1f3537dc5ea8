#pragma once

#include <QLoggingCategory>

namespace launcher {

// The launcher's diagnostic log ("zav.launcher"), off unless QT_LOGGING_RULES turns it on:
// each module started, with its path and the values it is given.
Q_DECLARE_LOGGING_CATEGORY(logLauncher)

} // namespace launcher
