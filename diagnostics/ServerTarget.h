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

// How the connection code (db/PgConnection, db/AddressWalk) takes a server text, and so how
// the check takes it: an address is used as it is; a single name is looked up by the
// program itself; a list of hosts ("db-a,db-b") is checked and each of its names looked up
// by the program (db::serverHosts); a socket folder ("/run/postgresql") or an empty text
// goes to libpq as written. This is the one place of the check that says so: where the
// connection code learns another form, this follows it.
enum class HostForm { Address, Name, List, ForLibpq };
HostForm hostForm(const QString &host);

// The host a password-file line is looked for with: the host itself, or for a list the first
// of its hosts (the one libpq tries first).
QString passwordFileHost(const Target &target);

} // namespace diagnostics
