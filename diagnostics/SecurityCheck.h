#pragma once

#include "config/Settings.h"
#include "db/PgConnection.h"
#include "diagnostics/CheckReport.h"

#include <QString>
#include <optional>

namespace diagnostics {

// The connection security a sign-on will have, as the later lines need it.
struct SecurityInForce {
    db::ConnectionSecurity security; // as the sign-on passes it (the settings file's values)
    QString sslMode;
    QString channelBinding;
    QString rootCert;                // the file libpq reads when it checks the authority
    QString gssEncMode;              // "disable" unless the settings allow Kerberos encryption
    bool rootCertUsable = false;     // it is there and loads
    bool usable = true;              // false: libpq could not be loaded
    // The line that says libpq refuses every connection with this security (a value it does
    // not know, a root certificate file it cannot use); the connection is then not tried.
    std::optional<qsizetype> refusal;
};

// Reports sslmode, channel_binding and the root certificate file as libpq will take them,
// and whether Kerberos encryption may take the place of TLS.
SecurityInForce checkSecurity(CheckReport &report, const config::DeploymentSettings &settings);

} // namespace diagnostics
