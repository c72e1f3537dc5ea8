#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace diagnostics {

// What the server's certificate says about whom it was made for.
struct PeerCertificate {
    bool read = false;     // false: nothing could be read (see why)
    QString why;
    QString subject;       // e.g. "CN=db-central.firma.local"
    QStringList names;     // the subject alternative names (DNS names and IP addresses)
};

// Reads the certificate of an open libpq connection's TLS session. libpq hands out OpenSSL's
// session object; OpenSSL itself is the copy libpq has loaded, looked up by name at the
// first call (the program does not link it).
PeerCertificate peerCertificate(void *opensslSession);

// Loads a root certificate file as libpq loads its sslrootcert, through the same OpenSSL.
// Nothing when it loads; else OpenSSL's reason ("no certificate or crl found").
std::optional<QString> rootCertificateProblem(const QString &path);

} // namespace diagnostics
