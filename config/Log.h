#pragma once

#include <QLoggingCategory>

namespace config {

// The settings' diagnostic log ("zav.settings"), off unless QT_LOGGING_RULES turns it on:
// which settings file is used and each key read from it.
Q_DECLARE_LOGGING_CATEGORY(logSettings)

} // namespace config
