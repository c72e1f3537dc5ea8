#pragma once

#include <QByteArray>
#include <QString>

namespace rates {

struct FetchOptions {
    QString caFile;              // a trust anchor added to the system's, optional
    int connectTimeoutSeconds = 10;
    int transferTimeoutSeconds = 30;
    qint64 maxBytes = 5 * 1024 * 1024;
};

// Which way libcurl went, from its own account of the transfer (its verbose information):
// only variable names and addresses are kept, never a variable's value.
struct FetchRoute {
    QString proxyVariable; // the variable libcurl took a proxy from; empty: it used none
    QString address;       // the address and port it connected to, or last tried ("127.0.0.1:8443")
    bool connected = false;
};

// Fetches an HTTPS address synchronously with libcurl: HTTPS only, redirects included;
// certificate and host name always verified; proxies from the usual environment
// variables; an HTTP error status, a time-out or a body over maxBytes is a failure.
// Throws RateError. With a route, says there which way libcurl went (also when it throws).
QByteArray fetchFeed(const QString &url, const FetchOptions &options, FetchRoute *route = nullptr);

} // namespace rates
