#pragma once

#include <QLoggingCategory>

namespace signon {

// The sign-on's diagnostic log ("zav.signon"), off unless QT_LOGGING_RULES turns it on: each
// step, its target and its outcome. Never a password, a digest or what o_login explains.
Q_DECLARE_LOGGING_CATEGORY(logSignOn)

} // namespace signon
