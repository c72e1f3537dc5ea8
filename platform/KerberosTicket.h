#pragma once

#include <string>

namespace platform {

// Whether this desktop's user holds Kerberos credentials that a connection to a server
// asking for Kerberos would use, and for whom.
struct KerberosTicket {
    enum class Status {
        Held,        // credentials there: principal names them
        None,        // none, or none usable any more: detail says why
        Unavailable, // the system's Kerberos library cannot be loaded: detail says why
    };
    Status status = Status::None;
    std::string principal;  // "o@ZAV.TEST", or "DOMAIN\\user" on Windows
    long secondsLeft = -1;  // how long they stay valid; -1: not known
    std::string detail;
};

// Asks the Kerberos library libpq uses: MIT's GSSAPI library on Linux (loaded at run time,
// the ticket cache KRB5CCNAME names or the default one), the Kerberos package of SSPI on
// Windows (the logon session's credentials).
KerberosTicket kerberosTicket();

} // namespace platform
