#pragma once

#include "diagnostics/CheckReport.h"

#include <QString>

namespace diagnostics {

struct CheckOptions {
    // "server[:port]" (an IPv6 address as "[address]:port"); empty: the first preset of the
    // settings file, on the default port.
    QString server;
    // With a user name, the company list's statement runs for that user; empty: skipped.
    QString user;
};

// What a sign-on on this desktop would meet, line by line: the settings file, the connection
// security in force, the server (its name, TLS, certificate, channel binding, version) as the
// Service account reaches it, libpq's password file, the company list for a user, that
// user's single sign-on (a Kerberos ticket, a login without a password), and the rate
// feed. It connects only where a sign-on would, never with weaker protection than the
// settings give, writes nothing, and never shows a password, a digest or the rate document.
CheckReport runCheck(const CheckOptions &options);

} // namespace diagnostics
