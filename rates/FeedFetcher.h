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

// Fetches an HTTPS address synchronously with libcurl: HTTPS only, redirects included;
// certificate and host name always verified; proxies from the usual environment
// variables; an HTTP error status, a time-out or a body over maxBytes is a failure.
// Throws RateError.
QByteArray fetchFeed(const QString &url, const FetchOptions &options);

} // namespace rates
